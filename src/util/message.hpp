// Message formatting with %s %d %v %q %w placeholders; the rendered texts are
// part of the program's interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

// One argument of a message: text, number, boolean, dynamic value or error.
struct MsgArg {
    std::variant<std::string, int64_t, double, bool, Value, Error> v;

    MsgArg(std::string s) : v(std::move(s)) {}
    MsgArg(std::string_view s) : v(std::string(s)) {}
    MsgArg(const char* s) : v(std::string(s)) {}
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) MsgArg(I i) : v(static_cast<int64_t>(i)) {}
    MsgArg(double d) : v(d) {}
    MsgArg(bool b) : v(b) {}
    MsgArg(Value x) : v(std::move(x)) {}
    MsgArg(Error e) : v(std::move(e)) {}
};

// Text in double quotes with backslash escapes: printable characters kept,
// \a \b \f \n \r \t \v \\ \" and \x.. / \u.... / \U........ for the rest.
std::string Quote(std::string_view s);

// Renders `format` with `args`: %s text as is, %d decimal integer, %v default
// form, %q quoted, %w an error's text, %% a percent sign.
std::string FormatMessage(std::string_view format, const std::vector<MsgArg>& args);

template <typename... A>
std::string Sprintf(std::string_view format, A&&... args) {
    return FormatMessage(format, std::vector<MsgArg>{MsgArg(std::forward<A>(args))...});
}

// An error with the formatted text; it wraps the first Error argument given for %w.
Error ErrorFromFormat(std::string_view format, const std::vector<MsgArg>& args);

template <typename... A>
Error NewError(std::string_view format, A&&... args) {
    return ErrorFromFormat(format, std::vector<MsgArg>{MsgArg(std::forward<A>(args))...});
}

// "<sentinel text>: <message>", wrapping the sentinel; with no arguments the
// format is the message as it stands.
template <typename... A>
Error Errorf(const Error& sentinel, std::string_view format, A&&... args) {
    std::string msg = sizeof...(A) == 0 ? std::string(format) : Sprintf(format, std::forward<A>(args)...);
    return Error(sentinel.text() + ": " + msg, sentinel);
}

}  // namespace ostrel
