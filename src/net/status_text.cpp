/*
 * Builds the readable form of an HTTP status: the number, then the server's own reason if it sent
 * one, otherwise a standard phrase from a fixed table.
 */
#include "net/status_text.hpp"

#include <map>

namespace ostrel::net {

std::string StatusText(long code, const std::string& reason) {
    static const std::map<long, const char*> kReasons = {
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {410, "Gone"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    std::string text = std::to_string(code);
    // The server's wording wins over the table: 404 with the reason "No Such File" gives "404 No
    // Such File".
    if (!reason.empty()) return text + " " + reason;
    // Without a reason, 503 gives "503 Service Unavailable", while 418 is not in the table and
    // stays "418".
    if (auto it = kReasons.find(code); it != kReasons.end()) return text + " " + it->second;
    return text;
}

}  // namespace ostrel::net
