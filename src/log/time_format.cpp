/*
 * Turns instants into the text of log lines and back, on top of the C library's broken-down times.
 * Both parsers read the date and time through parseWall, then settle the zone, and leave it unset
 * when the local zone already describes the instant. The console writer depends on that: with a
 * zone it shifts the instant by the offset, without one it uses the local text cached per thread.
 */
#include "log/time_format.hpp"

#include <cctype>
#include <cstdint>
#include <ctime>

namespace ostrel::log {

namespace {

using std::chrono::system_clock;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Digits come out lowest first, so they are collected in a buffer and copied backwards. The sign
// is not counted in `width`: -5 with width 2 gives "-05".
void appendDigits(std::string& out, long value, int width) {
    char buf[16];
    int n = 0;
    unsigned long v = static_cast<unsigned long>(value < 0 ? -value : value);
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 15);
    if (value < 0) out.push_back('-');
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}

using Seconds = std::chrono::duration<int64_t>;

// Whole seconds since the epoch and the nanoseconds into that second.
std::pair<time_t, long> split(TimePoint at) {
    // Rounding down rather than towards zero keeps the nanoseconds non-negative before 1970: half
    // a second before the epoch becomes second -1 and 500000000 ns.
    auto secs = std::chrono::floor<Seconds>(at);
    auto nanos = (at - secs).count();
    return {static_cast<time_t>(secs.time_since_epoch().count()), static_cast<long>(nanos)};
}

TimePoint atSecond(time_t secs, long nanos) { return TimePoint(Seconds(secs)) + std::chrono::nanoseconds(nanos); }

// "14:07:09" of a broken-down time.
void appendTimeOfDay(const std::tm& tm, std::string& out) {
    appendDigits(out, tm.tm_hour, 2);
    out.push_back(':');
    appendDigits(out, tm.tm_min, 2);
    out.push_back(':');
    appendDigits(out, tm.tm_sec, 2);
}

// "2024-03-05 14:07:09" of a broken-down time.
void appendClock(const std::tm& tm, std::string& out) {
    appendDigits(out, tm.tm_year + 1900L, 4);
    out.push_back('-');
    appendDigits(out, tm.tm_mon + 1L, 2);
    out.push_back('-');
    appendDigits(out, tm.tm_mday, 2);
    out.push_back(' ');
    appendTimeOfDay(tm, out);
}

// The sign is written apart so that the divisions work on a positive number: 3600 gives "+0100",
// -12600 gives "-0330".
std::string offsetText(int offsetSeconds) {
    std::string out(1, offsetSeconds < 0 ? '-' : '+');
    int minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
    appendDigits(out, minutes / 60, 2);
    appendDigits(out, minutes % 60, 2);
    return out;
}

// The local text of one 100-microsecond tick, the resolution the layout shows; the
// last one is cached per thread, since a stream of lines shares it.
struct LocalTick {
    int64_t tick = 0;
    // Needed beside `tick`, because 0 is also the real tick of the epoch.
    bool valid = false;
    std::string text;
};

// The reference points into this thread's cache, so its text changes with the next call for
// another tick; copy it before that.
const std::string& localText(TimePoint at) {
    thread_local LocalTick cache;
    int64_t tick =
        std::chrono::floor<std::chrono::duration<int64_t, std::ratio<1, 10000>>>(at).time_since_epoch().count();
    if (cache.valid && cache.tick == tick) return cache.text;
    auto [second, nanos] = split(at);
    std::tm tm{};
    localtime_r(&second, &tm);
    cache.tick = tick;
    cache.valid = true;
    cache.text.clear();
    appendClock(tm, cache.text);
    cache.text.push_back('.');
    // Cuts to four digits without rounding: 123456789 ns gives 1234.
    appendDigits(cache.text, nanos / 100000, 4);
    cache.text.push_back(' ');
    if (tm.tm_zone != nullptr && tm.tm_zone[0] != '\0') {
        cache.text += tm.tm_zone;
    } else {
        cache.text += offsetText(static_cast<int>(tm.tm_gmtoff));
    }
    return cache.text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `width` digits at `pos`.
std::optional<int> digits(std::string_view s, size_t pos, size_t width) {
    // Text that is too short counts as unreadable, which spares the callers a length check of
    // their own.
    if (pos + width > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (!isDigit(s[i])) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table; parseWall tests it earlier in the same
// condition.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

struct WallClock {
    std::tm tm{};
    long nanos = 0;
};

// "2024-03-05" + separator + "14:07:09" starting at 0 (the separator in either
// letter case); returns the position after it.
std::optional<size_t> parseWall(std::string_view s, char separator, WallClock& wall) {
    auto year = digits(s, 0, 4);
    auto month = digits(s, 5, 2);
    auto day = digits(s, 8, 2);
    auto hour = digits(s, 11, 2);
    auto minute = digits(s, 14, 2);
    auto second = digits(s, 17, 2);
    // Once the seconds are read, the text has at least 19 characters, so the separators below can
    // be indexed without further checks.
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // Only the text is lowered, so `separator` must be given in lower case.
    const char between = static_cast<char>(std::tolower(static_cast<unsigned char>(s[10])));
    if (s[4] != '-' || s[7] != '-' || between != separator || s[13] != ':' || s[16] != ':') return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 59) {
        return std::nullopt;
    }
    wall.tm.tm_year = *year - 1900;
    wall.tm.tm_mon = *month - 1;
    wall.tm.tm_mday = *day;
    wall.tm.tm_hour = *hour;
    wall.tm.tm_min = *minute;
    wall.tm.tm_sec = *second;
    return size_t{19};
}

// Works on a copy because timegm normalises what it is given. The offset is subtracted to reach
// UTC: 14:07:09 at +3600 is 13:07:09 UTC.
TimePoint atUtc(const WallClock& wall, int offsetSeconds) {
    std::tm tm = wall.tm;
    return atSecond(timegm(&tm) - offsetSeconds, wall.nanos);
}

// The wall clock read in the local zone when the local zone calls it `abbreviation`.
std::optional<TimePoint> asLocal(const WallClock& wall, std::string_view abbreviation) {
    // When clocks go back, one wall time occurs twice, as CEST and again as CET for example.
    // Trying both settings of the flag lets the abbreviation pick the right one.
    for (int dst : {0, 1}) {
        std::tm tm = wall.tm;
        tm.tm_isdst = dst;
        time_t secs = mktime(&tm);
        std::tm back{};
        localtime_r(&secs, &back);
        // mktime moves a time that does not exist or does not fit the flag, so the result is
        // converted back and must show the same day, hour and minute.
        if (back.tm_zone != nullptr && abbreviation == back.tm_zone && back.tm_hour == wall.tm.tm_hour &&
            back.tm_min == wall.tm.tm_min && back.tm_mday == wall.tm.tm_mday) {
            return atSecond(secs, wall.nanos);
        }
    }
    return std::nullopt;
}

bool zoneAbbreviation(std::string_view z) {
    if (z.size() < 3 || z.size() > 5) return false;
    for (char c : z) {
        if (c < 'A' || c > 'Z') return false;
    }
    return true;
}

}  // namespace

void AppendConsoleTime(const Timestamp& t, std::string& out) {
    if (t.zone) {
        // Adding the offset first makes gmtime_r yield the wall clock of that zone, whatever the
        // local zone is.
        auto [second, nanos] = split(t.at + Seconds(t.zone->offset_seconds));
        std::tm tm{};
        gmtime_r(&second, &tm);
        appendClock(tm, out);
        out.push_back('.');
        appendDigits(out, nanos / 100000, 4);
        out.push_back(' ');
        out.append(t.zone->abbreviation.empty() ? offsetText(t.zone->offset_seconds) : t.zone->abbreviation);
        return;
    }
    out.append(localText(t.at));
}

std::string FormatConsoleTime(const Timestamp& t) {
    std::string out;
    AppendConsoleTime(t, out);
    return out;
}

std::optional<Timestamp> ParseConsoleTime(std::string_view text) {
    WallClock wall;
    auto pos = parseWall(text, ' ', wall);
    // Fixed positions: the point at 19, four digits from 20, a space at 24 and the zone from 25,
    // which must have at least one character.
    if (!pos || text.size() < 26 || text[19] != '.' || text[24] != ' ') return std::nullopt;
    auto fraction = digits(text, 20, 4);
    if (!fraction) return std::nullopt;
    // Four digits count units of 100000 ns: "1234" becomes 123400000.
    wall.nanos = *fraction * 100000L;
    std::string_view zone = text.substr(25);
    // Tested before the local zone, so that "UTC" yields an explicit zone even where local time is
    // UTC.
    if (zone == "UTC") return Timestamp{atUtc(wall, 0), Zone{0, "UTC"}};
    if (!zoneAbbreviation(zone)) return std::nullopt;
    if (auto local = asLocal(wall, zone)) return Timestamp{*local, std::nullopt};
    // The real offset is unknown here. Taking the wall clock at offset zero and keeping the
    // abbreviation makes the time print as it was read.
    return Timestamp{atUtc(wall, 0), Zone{0, std::string(zone)}};
}

std::optional<Timestamp> ParseRFC3339(std::string_view text) {
    WallClock wall;
    auto pos = parseWall(text, 't', wall);
    if (!pos) return std::nullopt;
    size_t i = *pos;
    if (i < text.size() && text[i] == '.') {
        size_t start = ++i;
        long nanos = 0;
        int kept = 0;
        while (i < text.size() && isDigit(text[i])) {
            // Digits after the ninth are consumed but dropped, as nanoseconds hold no more.
            if (kept < 9) nanos = nanos * 10 + (text[i] - '0'), ++kept;
            ++i;
        }
        if (i == start) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".5" is read as 5 with one digit kept, and
        // eight more steps make it 500000000.
        for (; kept < 9; ++kept) nanos *= 10;
        wall.nanos = nanos;
    }
    std::string_view zone = text.substr(i);
    if (zone == "Z" || zone == "z") return Timestamp{atUtc(wall, 0), Zone{0, "UTC"}};
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    auto hours = digits(zone, 1, 2);
    auto minutes = digits(zone, 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // "-03:30" gives -(3 * 3600 + 30 * 60) = -12600.
    int offset = (*hours * 3600 + *minutes * 60) * (zone[0] == '-' ? -1 : 1);
    auto at = atUtc(wall, offset);
    std::tm local{};
    time_t secs = split(at).first;
    localtime_r(&secs, &local);
    // Compared with the local offset at that very instant, not today's, so a summer time is
    // matched against the summer offset.
    if (local.tm_gmtoff == offset) return Timestamp{at, std::nullopt};
    return Timestamp{at, Zone{offset, ""}};
}

std::string FormatRFC1123(system_clock::time_point t) {
    time_t secs = system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    std::string out = kDays[tm.tm_wday];
    out += ", ";
    appendDigits(out, tm.tm_mday, 2);
    out.push_back(' ');
    out += kMonths[tm.tm_mon];
    out.push_back(' ');
    appendDigits(out, tm.tm_year + 1900L, 4);
    out.push_back(' ');
    appendTimeOfDay(tm, out);
    out.push_back(' ');
    out += tm.tm_zone != nullptr ? tm.tm_zone : "";
    return out;
}

}  // namespace ostrel::log
