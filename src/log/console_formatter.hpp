// "<time> [<logger>]<extras> <LEVEL>: <message>" lines.
#pragma once

#include <string>
#include <string_view>

#include "log/formatter.hpp"

namespace ostrel::log {

class ConsoleFormatter final : public Formatter {
public:
    explicit ConsoleFormatter(bool color) : Color(color) {}
    Status Format(const Entry& entry, std::string& out) const override;
    bool SameLayout(const Formatter& other) const override {
        const auto* console = dynamic_cast<const ConsoleFormatter*>(&other);
        return console != nullptr && console->Color == Color;
    }

    bool Color;
};

// Whether console lines on a terminal get coloured level names: not when
// NO_COLOR is set and not empty (the no-color convention).
bool ConsoleColor(bool terminal);

// The upper-case level name, red for panic, fatal and error and yellow for warning
// when `color`.
std::string_view ColorfulLevel(bool color, Level level);

// " [a] [b]" for the names in the field `extras`; empty when there are none.
std::string GetExtraLoggerNamesInfo(const Fields& fields);

// The field's value, or `fallback` when the entry has no such field.
Value GetFieldWithDefault(const Fields& fields, std::string_view name, Value fallback);

}  // namespace ostrel::log
