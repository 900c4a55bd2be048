// The console as a CI job log shows it. Adapters run at once and a section of
// the job log must be contiguous, so each adapter's lines are printed as one
// block when it ends: a collapsed group (GitHub Actions: ::group:: ...
// ::endgroup::; GitLab CI: section_start ... section_end) titled
// "<adapter> — <status> in <time>", expanded when it failed so the reason is on
// screen. The program's own lines stay live between blocks; an adapter still
// running says so once a minute. Under GitHub Actions an adapter's error and
// warning lines also become annotations, at most 10 of each per run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "log/entry_spill.hpp"
#include "log/hook.hpp"
#include "log/output.hpp"
#include "util/error.hpp"

namespace ostrel::log {

enum class CiKind { None, Github, Gitlab };

// The CI for `choice` ("auto", "github", "gitlab" or "none"; empty is "auto"):
// auto is github when GITHUB_ACTIONS is "true", gitlab when GITLAB_CI is "true",
// else none.
Result<CiKind> ResolveCi(std::string_view choice);

// A GitHub Actions workflow command's data: % CR LF escaped.
std::string WorkflowCommandData(std::string_view text);

// The runner's limit of annotations of each kind per step.
inline constexpr int kAnnotationLimit = 10;

class CiConsole final : public Hook {
public:
    // `lines` formats and writes an entry; `out` is the same console, for the
    // lines of the CI's own syntax.
    CiConsole(CiKind kind, std::shared_ptr<Hook> lines, std::shared_ptr<Output> out,
              std::chrono::milliseconds stillRunningEvery = std::chrono::minutes(1));
    CiConsole(const CiConsole&) = delete;
    CiConsole& operator=(const CiConsole&) = delete;
    ~CiConsole() override;

    std::vector<Level> Levels() const override;
    Status Fire(const Entry& entry) override;
    Status Flush() override;
    // The blocks of adapters still running, as they stand, and how many
    // annotations the limit left out.
    Status FlushBeforeExit() override;

private:
    struct Running {
        std::chrono::steady_clock::time_point started;
        int minutesTold = 0;
        EntrySpill lines;
    };

    void block(const std::string& name, Running& running, std::optional<bool> failed);
    void annotate(const std::string& adapter, const Entry& entry);
    void raw(std::string_view text);
    void tellStillRunning();

    CiKind kind_;
    std::shared_ptr<Hook> lines_;
    std::shared_ptr<Output> out_;
    std::chrono::milliseconds every_;
    std::map<std::string, std::unique_ptr<Running>, std::less<>> running_;
    int sections_ = 0;
    int errors_ = 0;
    int warnings_ = 0;
    bool toldLeftOut_ = false;
    bool stop_ = false;
    std::mutex mu_;
    std::condition_variable wake_;
    std::thread ticker_;
};

}  // namespace ostrel::log
