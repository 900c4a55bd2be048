#include "log/run_log.hpp"

#include "log/adapter_buffer_hook.hpp"
#include "log/ci_console.hpp"
#include "log/common_writer.hpp"
#include "log/logger.hpp"
#include "log/output.hpp"
#include "log/secret_mask.hpp"

namespace ostrel::log {

namespace {

// The console's part under a CI: CiConsole writes it; the buffer hook keeps the
// file's order as it always is.
class NoConsole final : public Hook {
public:
    std::vector<Level> Levels() const override { return {}; }
    Status Fire(const Entry&) override { return {}; }
    Status Flush() override { return {}; }
};

// Tells the GitHub runner every text that is masked, so it masks them too in
// output this program never sees.
void announceSecrets(std::shared_ptr<Output> console) {
    RunSecrets().Announce([console = std::move(console)](const std::vector<std::string>& texts) {
        std::string lines;
        for (const std::string& text : texts) lines += "::add-mask::" + WorkflowCommandData(text) + "\n";
        (void)console->Write(lines);
        (void)console->Flush();
    });
}

}  // namespace

Status InitRunLog(const RunLogOptions& options) {
    Result<std::shared_ptr<Output>> file = CreateFileOutput(options.path);
    if (!file) return file.error();
    Level level = options.debug ? Level::Debug : Level::Info;
    std::shared_ptr<Hook> console = NewConsoleWriter(level, options.json_console);
    std::shared_ptr<Hook> fileWriter = NewFileWriter(level, options.json_file, std::move(*file));
    if (options.ci == CiKind::None) {
        Init("Ostrel CLI", {NewAdapterBufferHook(std::move(console), std::move(fileWriter), level)});
        return {};
    }
    if (options.ci == CiKind::Github) announceSecrets(StandardOutput());
    Init("Ostrel CLI", {NewAdapterBufferHook(std::make_shared<NoConsole>(), std::move(fileWriter), level),
                        std::make_shared<CiConsole>(options.ci, std::move(console), StandardOutput())});
    return {};
}

}  // namespace ostrel::log
