/*
 * Turns text such as "1h30m" into milliseconds in one pass from left to right: each round reads
 * digits, matches a unit, compares its rank with the one before and adds to the total. Every
 * refusal gives the same message, which quotes the whole text.
 */
#include "util/duration.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include "util/message.hpp"

namespace ostrel {

namespace {

struct Unit {
    std::string_view name;
    int64_t millis;
};

// "ms" before "m", so that the longer name is tried first at the same place.
constexpr std::array<Unit, 4> kUnits = {{{"h", 3'600'000}, {"ms", 1}, {"m", 60'000}, {"s", 1'000}}};

// The order the units must come in.
int rank(std::string_view unit) {
    if (unit == "h") return 0;
    if (unit == "m") return 1;
    if (unit == "s") return 2;
    return 3;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
    const auto invalid = [&] {
        return fail(Sprintf("invalid duration %q: use a number with a unit, as in 90s, 15m or 1h30m", text));
    };
    int64_t total = 0;
    int lastRank = -1;
    std::size_t at = 0;
    if (text.empty()) return invalid();
    while (at < text.size()) {
        int64_t number = 0;
        const std::size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // The bound keeps number at or below 2147483639, so its product with 3,600,000 and the
            // sum over four units stay far inside int64.
            if (number > (std::numeric_limits<int32_t>::max() - 9) / 10) return invalid();
            number = number * 10 + (text[at++] - '0');
        }
        if (at == digits) return invalid();
        const Unit* unit = nullptr;
        for (const auto& u : kUnits) {
            if (text.substr(at).starts_with(u.name)) {
                unit = &u;
                break;
            }
        }
        // Ranks must strictly rise, which refuses a repeated unit as well as a wrong order:
        // "1h30m" goes 0, then 1, and totals 5,400,000.
        if (unit == nullptr || rank(unit->name) <= lastRank) return invalid();
        lastRank = rank(unit->name);
        at += unit->name.size();
        total += number * unit->millis;
    }
    if (total <= 0) return invalid();
    return Duration{std::chrono::milliseconds(total), std::string(text)};
}

}  // namespace ostrel
