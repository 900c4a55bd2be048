// The CI console's blocks, written from several adapter threads at once, and the
// line an adapter still running gets once a period.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/log/capture.hpp"
#include "log/ci_console.hpp"
#include "log/common_writer.hpp"

namespace ostrel::log {
namespace {

using testing::MemoryOutput;

// Builds an entry whose single field is the signal: getLock opens an adapter's block and
// adapterComplete closes it. It has no message.
Entry control(const char* kind, const std::string& name) {
    Entry e;
    e.fields = Fields{{kind, name}};
    return e;
}

// An ordinary output line. The adapterName field ties it to a block, and logger gives the name
// printed in brackets.
Entry line(const std::string& name, const std::string& text) {
    Entry e;
    e.message = text;
    e.fields = Fields{{"adapterName", name}, {"logger", name}};
    return e;
}

// Four threads write 200 lines each at the same time. The console has to hold them back per
// adapter and write each block in one piece, whatever the interleaving was.
TEST(CiConsole, EachAdapterIsOneBlockWhateverThreadsWriteMeanwhile) {
    auto out = std::make_shared<MemoryOutput>();
    CiConsole console(CiKind::Github, NewWriter(Level::Info, false, out, false), out);
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    // All the blocks are opened on this thread before any writer starts, so no line can arrive
    // ahead of its adapter's getLock.
    for (const auto& n : names) ASSERT_TRUE(console.Fire(control("getLock", n)).has_value());
    std::vector<std::thread> threads;
    for (const auto& n : names) {
        threads.emplace_back([&console, n] {
            for (int i = 0; i < 200; ++i) (void)console.Fire(line(n, n + " line " + std::to_string(i)));
            Entry done = control("adapterComplete", n);
            // Adapter c alone reports a failure, so that both kinds of block appear in the same
            // output.
            done.fields.set("adapterFailed", n == "c");
            (void)console.Fire(done);
        });
    }
    for (auto& t : threads) t.join();
    // The writers are joined first, so Flush runs after the last entry and the lines read next are
    // complete.
    ASSERT_TRUE(console.Flush().has_value());
    const std::vector<std::string> lines = out->lines();
    for (const auto& n : names) {
        // The title comes before the lines and ends with a duration, so just its start is
        // compared. A successful block is wrapped in ::group:: and ::endgroup::, while the failed
        // one has a bare title and no end marker, which leaves its lines unfolded.
        const std::string title = n + " \xe2\x80\x94 " + (n == "c" ? "failed" : "done") + " in ";
        auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(n == "c" ? title : "::group::" + title, 0) == 0;
        });
        ASSERT_NE(at, lines.end()) << n;
        for (int i = 0; i < 200; ++i) {
            // Stepping exactly one line at a time proves that the 200 lines directly follow the
            // title in order. A line from another adapter in between would fail the comparison.
            ++at;
            ASSERT_NE(at, lines.end()) << n;
            EXPECT_NE(at->find("[" + n + "] INFO: " + n + " line " + std::to_string(i)), std::string::npos) << *at;
        }
        if (n != "c") {
            EXPECT_EQ(*++at, "::endgroup::") << n;
        }
    }
}

// With a period of 40 ms, a wait of 250 ms spans six whole periods. At least two notices are
// required, which leaves room for a busy machine to wake the console late.
TEST(CiConsole, AnAdapterStillRunningSaysSoOncePerPeriod) {
    auto out = std::make_shared<MemoryOutput>();
    CiConsole console(CiKind::Gitlab, NewWriter(Level::Info, false, out, false), out, std::chrono::milliseconds(40));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(console.Fire(control("getLock", "slow")).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    (void)console.Fire(control("adapterComplete", "slow"));
    // The upper limit comes from the time that really passed, because sleep_for may last longer
    // than asked. An elapsed time of 290 ms, for example, would allow seven notices.
    const auto periods = (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(40);
    // Waits more than two further periods after the adapter has ended, so that a notice sent too
    // late would show up as the last line.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int told = 0;
    for (const auto& l : out->lines()) told += l.rfind("ostrel-cli: slow is still running (", 0) == 0 ? 1 : 0;
    EXPECT_GE(told, 2);
    EXPECT_LE(told, periods) << "at most one line per period";
    const std::string last = out->lines().back();
    EXPECT_NE(last.find("section_end:"), std::string::npos) << "nothing after the adapter ended: " << last;
}

}  // namespace
}  // namespace ostrel::log
