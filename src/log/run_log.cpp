#include "log/run_log.hpp"

#include "log/adapter_buffer_hook.hpp"
#include "log/common_writer.hpp"
#include "log/logger.hpp"
#include "log/output.hpp"

namespace ostrel::log {

Status InitRunLog(const RunLogOptions& options) {
    Result<std::shared_ptr<Output>> file = CreateFileOutput(options.path);
    if (!file) return file.error();
    Level level = options.debug ? Level::Debug : Level::Info;
    std::shared_ptr<Hook> console = NewConsoleWriter(level, options.json_console);
    std::shared_ptr<Hook> fileWriter = NewFileWriter(level, options.json_file, std::move(*file));
    Init("Ostrel CLI", {NewAdapterBufferHook(std::move(console), std::move(fileWriter), level)});
    return {};
}

}  // namespace ostrel::log
