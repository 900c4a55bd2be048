/*
 * Renders the facts of a run as text, one per line in a fixed order, and hashes that text into the
 * key. DescribeKey passes the values through quoted, so a line break inside one cannot start a new
 * line, and ActionKey hashes the finished description.
 */
#include "result_cache/action_key.hpp"

#include "result_cache/digests.hpp"
#include "util/json_writer.hpp"

namespace ostrel::result_cache {
namespace {

// Raising it invalidates every entry written before a change of what is keyed.
constexpr std::string_view kDescriptionVersion = "ostrel-result-cache 1";

std::string quoted(const std::string& text) {
    JsonWriter w(JsonWriter::Options{.indent = false, .escape_html = false});
    w.String(text);
    if (auto json = w.Finish()) return *json;
    // Bytes that are not UTF-8 stay apart from every other text, as hexadecimal.
    std::string hex = "hex:";
    // The high half of a byte comes first, so bytes ff 0a give hex:ff0a. No quote mark is added,
    // which keeps the result apart from a JSON string.
    for (unsigned char c : text) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    return hex;
}

}  // namespace

std::string DescribeKey(const KeyInputs& in) {
    std::string d(kDescriptionVersion);
    d += "\n";
    auto line = [&d](std::string_view name, const std::string& value) {
        d.append(name).append(" ").append(quoted(value)).append("\n");
    };
    line("adapter", in.adapterId);
    line("version", in.adapterVersion);
    // One line per argument keeps "a b" distinct from "a" followed by "b".
    for (const auto& arg : in.command) line("arg", arg);
    line("program", in.programDigest);
    if (!in.payloadDigest.empty()) line("payload", in.payloadDigest);
    line("data", in.dataFileDigest);
    for (const auto& [path, digest] : in.files) d += "file " + quoted(path) + " " + quoted(digest) + "\n";
    for (const auto& [name, value] : in.env) d += "env " + quoted(name) + " " + quoted(value) + "\n";
    line("os", in.os);
    line("arch", in.arch);
    return d;
}

Result<std::string> ActionKey(const std::string& description) { return BytesDigest(description); }

}  // namespace ostrel::result_cache
