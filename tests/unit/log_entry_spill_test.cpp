// Entries of a waiting adapter beyond the memory budget go through a temporary
// file and come back whole and in order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/entry_spill.hpp"

namespace ostrel::log {
namespace {

// Level and time are the same for every entry. The time has a fraction of 123.4 ms, so a loss of
// precision below the second would show, and the zone is optional because both forms must survive.
Entry entry_with(std::string message, Fields fields, std::optional<Zone> zone = std::nullopt) {
    Entry e;
    e.level = Level::Warning;
    e.time.at = TimePoint(TimePoint::duration(WideNanoCount{1709644029} * 1000000000 + 123400000));
    e.time.zone = std::move(zone);
    e.message = std::move(message);
    e.fields = std::move(fields);
    return e;
}

// Pushes the same entries under three budgets and expects the same result from each, so a caller
// can't tell whether an entry went through the file.
TEST(EntrySpill, EveryKindOfFieldComesBackInOrder) {
    // The values sit at the edges of their types: the largest uint64_t doesn't fit a signed
    // integer, and the other integer is one above the smallest int64_t. A null, a message ending
    // in a line feed, nested maps and an empty text are there because a careless encoding could
    // lose them.
    const std::vector<Entry> entries = {
        entry_with("plain\n", {{"adapterName", "scan"}, {"logger", "scan"}}),
        entry_with("with a zone", {{"step", 3.5}}, Zone{3600, "CET"}),
        entry_with("", {{"n", int64_t{-9223372036854775807}},
                        {"u", Value(uint64_t{18446744073709551615U})},
                        {"b", true},
                        {"none", Value()}}),
        entry_with("lists", {{"ints", std::vector<int64_t>{1, 2}},
                             {"bools", std::vector<bool>{true, false}},
                             {"texts", std::vector<std::string>{"a", ""}},
                             {"floats", std::vector<float>{1.5f}}}),
        entry_with("nested", {{"obj", ValueMap{{"k", ValueList{ValueMap{{"deep", "x"}}, int64_t{7}}}}}}),
        entry_with(std::string(5000, 'z'), {}),
    };
    // A budget of 0 leaves no room in memory, 1000 bytes is less than the last message of 5000
    // characters, and 1 MiB holds all three rounds.
    for (size_t budget : {size_t{0}, size_t{1000}, size_t{1} << 20}) {
        EntrySpill spill(budget);
        // Three rounds of six entries make 18, so the order is also checked where entries pass
        // from memory to the file.
        for (int round = 0; round < 3; ++round) {
            for (const Entry& e : entries) spill.Push(e);
        }
        ASSERT_FALSE(spill.empty());
        std::vector<Entry> out;
        spill.Drain([&](const Entry& e) { out.push_back(e); });
        EXPECT_TRUE(spill.empty()) << budget;
        ASSERT_EQ(out.size(), 3 * entries.size()) << budget;
        for (size_t i = 0; i < out.size(); ++i) {
            // Maps the position back to its source: entry 7 of the output is entry 1 of the second
            // round.
            const Entry& want = entries[i % entries.size()];
            EXPECT_EQ(out[i].level, want.level) << budget << " " << i;
            EXPECT_EQ(out[i].time, want.time) << budget << " " << i;
            EXPECT_EQ(out[i].message, want.message) << budget << " " << i;
            EXPECT_EQ(out[i].fields, want.fields) << budget << " " << i;
        }
        // Usable again after a drain.
        spill.Push(entries[1]);
        out.clear();
        // Drain must have reset everything, including what was read from the file. Exactly one
        // entry may come back, with nothing left from the first 18.
        spill.Drain([&](const Entry& e) { out.push_back(e); });
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].message, "with a zone");
    }
}

}  // namespace
}  // namespace ostrel::log
