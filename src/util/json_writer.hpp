// A streaming JSON writer with the state-file rules: optional two-blank
// indentation, "<" ">" "&" kept as they are (or escaped for log lines), numbers
// in their shortest round-trip form, invalid UTF-8 written as U+FFFD.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

class JsonWriter {
public:
    struct Options {
        bool indent = true;        // two blanks per level, members on their own lines
        bool escape_html = false;  // write < > & as \u003c \u003e \u0026
    };
    // Takes each piece of the text once it is complete enough to hand on.
    using Sink = std::function<Status(std::string_view)>;

    JsonWriter() = default;
    explicit JsonWriter(Options options) : options_(options) {}
    // Hands the text on in pieces of about `chunk` bytes instead of keeping it.
    JsonWriter(Options options, Sink sink, size_t chunk = size_t{1} << 16)
        : options_(options), sink_(std::move(sink)), chunk_(chunk) {}

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view s);
    JsonWriter& Int(int64_t i);
    JsonWriter& Uint(uint64_t u);
    // Shortest text that reads back; plain for 1e-6 <= |d| < 1e21, else 1e-7 / 1e+21.
    // A value that is not finite fails the writer.
    JsonWriter& Double(double d);
    // The same rules at single precision (0.1f is written 0.1).
    JsonWriter& Float32(float f);
    JsonWriter& Bool(bool b);
    JsonWriter& Null();
    // A dynamic value; map members in ascending byte order of their keys.
    JsonWriter& Write(const Value& v);
    // Re-lays out a JSON text (such as a kept raw member) at the current position.
    JsonWriter& Raw(std::string_view json);

    // The text written, or the first error met.
    Result<std::string> Finish() const;
    // With a sink: hands on the rest; the first encoding or sink error.
    Status Flush();

private:
    void beforeValue();
    void drain();
    // Double and Float32: the shortest text at the number's own precision.
    template <typename F>
    JsonWriter& number(F f);
    void newline();
    void fail(std::string message);

    Options options_;
    std::string out_;
    struct Level {
        bool object;
        bool empty = true;
    };
    std::vector<Level> stack_;
    bool afterKey_ = false;
    std::string error_;
    Sink sink_;
    size_t chunk_ = 0;
    std::optional<Error> sinkError_;
};

// The shortest JSON number texts the writer uses.
std::string JsonDouble(double d);
std::string JsonFloat32(float f);

}  // namespace ostrel
