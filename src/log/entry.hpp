// A log entry: level, time, message and named fields.
#pragma once

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/level.hpp"
#include "util/value.hpp"

namespace ostrel::log {

// Named fields, kept sorted by name; setting a name again replaces its value.
// The storage is immutable and shared by copies, since every log line copies the
// fields of its logger; a change makes a new one.
class Fields {
public:
    using Item = std::pair<std::string, Value>;

    Fields() = default;
    Fields(std::initializer_list<Item> items);
    // Where a name repeats, the last value wins.
    explicit Fields(std::vector<Item> items);

    void set(std::string name, Value value);
    // Every field of `other`, replacing those of the same name.
    void merge(const Fields& other);
    const Value* find(std::string_view name) const;
    // The field's text when it is a string.
    const std::string* FindString(std::string_view name) const;

    bool empty() const { return size() == 0; }
    size_t size() const { return items_ ? items_->size() : 0; }
    std::vector<Item>::const_iterator begin() const { return items_ ? items_->cbegin() : kNone.cbegin(); }
    std::vector<Item>::const_iterator end() const { return items_ ? items_->cend() : kNone.cend(); }

    friend bool operator==(const Fields& a, const Fields& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static inline const std::vector<Item> kNone;
    std::shared_ptr<const std::vector<Item>> items_;
};

// The zone a time is shown in when it is not the local one (an adapter's own time).
struct Zone {
    int offset_seconds = 0;
    std::string abbreviation;

    friend bool operator==(const Zone&, const Zone&) = default;
};

// Nanoseconds since the epoch in 128 bits: an adapter's line may carry any time
// of the years 0000 to 9999, beyond what 64 bits of nanoseconds hold.
__extension__ typedef __int128 WideNanoCount;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<WideNanoCount, std::nano>>;

struct Timestamp {
    TimePoint at{};
    std::optional<Zone> zone;  // none: the local zone at `at`

    static Timestamp Now() { return Timestamp{std::chrono::system_clock::now(), std::nullopt}; }
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct Entry {
    Level level = Level::Info;
    Timestamp time;
    std::string message;
    Fields fields;
};

}  // namespace ostrel::log
