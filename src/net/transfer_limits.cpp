/*
 * Reads transfer limits from the settings and applies them to URLs and response bodies.
 * LimitsFromEnvironment and MaxDocumentBytes share one strict number parser, in which an unset
 * value takes the default and a malformed one is an error. CheckFetchable uses the resulting
 * limits to decide on plain http URLs, and LimitedSink puts a byte count in front of another sink.
 */
#include "net/transfer_limits.hpp"

#include <charconv>
#include <memory>
#include <string_view>

#include "util/message.hpp"
#include "util/settings_variables.hpp"
#include "util/text.hpp"

namespace ostrel::net {
namespace {

template <typename T>
Result<T> positiveNumber(std::string_view name, T fallback, std::string_view unit) {
    const char* text = settings::SettingValue(name);
    if (text == nullptr) return fallback;
    std::string_view v(text);
    T n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // from_chars stops at the first character that is not a digit, so the end check rejects "30s".
    // A number too large for T fails through ec, and 0 through the last test.
    if (ec != std::errc() || end != v.data() + v.size() || n <= 0)
        return fail(Sprintf("%s must be a whole number of %s above 0, not %q", name, unit, v));
    return n;
}

// The host of an absolute URL, brackets of an IPv6 address removed.
std::string hostOf(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return "";
    auto authority = url.substr(scheme + 3);
    // Cut before looking for '@' or ':', since both may also appear in the path or query.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' ends the user part: "localhost@other" has the host "other".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) return std::string(authority.substr(1, authority.find(']') - 1));
    // "me@LocalHost:8080" ends up as "localhost", the spelling isLoopback compares with.
    return LowerAscii(std::string(authority.substr(0, authority.find(':'))));
}

bool isLoopback(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8, written as four decimal numbers.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    for (std::string_view rest(host); !rest.empty(); ++parts) {
        auto dot = rest.find('.');
        auto part = rest.substr(0, dot);
        int n = -1;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || n > 255) return false;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return parts == 4;
}

}  // namespace

Result<TransferLimits> LimitsFromEnvironment() {
    TransferLimits limits;
    auto connect = positiveNumber<long>(settings::kHttpTimeout, limits.connectSeconds, "seconds");
    if (!connect) return connect.error();
    auto lowSpeed = positiveNumber<long>(settings::kHttpLowSpeed, limits.lowSpeedSeconds, "seconds");
    if (!lowSpeed) return lowSpeed.error();
    limits.connectSeconds = *connect;
    limits.lowSpeedSeconds = *lowSpeed;
    const char* loopback = settings::SettingValue(settings::kAllowHttpLoopback);
    // Just the exact text "1" turns this on; "true" leaves it off.
    limits.httpToLoopback = loopback != nullptr && std::string_view(loopback) == "1";
    return limits;
}

Result<uint64_t> MaxDocumentBytes() {
    return positiveNumber<uint64_t>(settings::kMaxDocumentBytes, kDefaultMaxDocumentBytes, "bytes");
}

Status CheckFetchable(const std::string& url, const TransferLimits& limits) {
    if (!LowerAscii(url.substr(0, 7)).starts_with("http://")) return {};
    if (limits.httpToLoopback && isLoopback(hostOf(url))) return {};
    return fail(
        Sprintf("refusing to fetch %q: only https URLs are fetched (plain http only to a loopback address "
                "with %s=1)",
                url, settings::kAllowHttpLoopback));
}

BodySink LimitedSink(const std::string& url, uint64_t maxBytes, BodySink sink) {
    // Shared, because a std::function can be copied and a counter captured by value would count
    // separately in each copy.
    auto received = std::make_shared<uint64_t>(0);
    return [url, maxBytes, sink = std::move(sink), received](std::string_view chunk) -> Status {
        *received += chunk.size();
        // Checked before the chunk is passed on, so `sink` gets at most maxBytes. With a limit of
        // 100, chunks of 60 and 40 pass and one further byte fails.
        if (*received > maxBytes)
            return fail(Sprintf("the file from %q is larger than the limit of %d bytes", url, maxBytes));
        return sink(chunk);
    };
}

}  // namespace ostrel::net
