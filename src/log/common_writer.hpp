// A hook that formats each entry and writes it to one output. It has no lock of its
// own beyond the output's: the adapter buffer hook serialises its calls.
#pragma once

#include <memory>

#include "log/formatter.hpp"
#include "log/hook.hpp"
#include "log/output.hpp"

namespace ostrel::log {

class CommonWriter final : public Hook {
public:
    CommonWriter(Level level, std::unique_ptr<Formatter> formatter, std::shared_ptr<Output> w)
        : level_(level), formatter_(std::move(formatter)), w_(std::move(w)) {}

    std::vector<Level> Levels() const override;
    Status Fire(const Entry& entry) override;
    Status Flush() override { return w_->Flush(); }

    // Whether `other` writes the same bytes of every entry, so that one line
    // formatted by FormatLine serves both.
    bool SameLayout(const CommonWriter& other) const { return formatter_->SameLayout(*other.formatter_); }
    // The line Fire writes for `entry`, appended to `line`.
    Status FormatLine(const Entry& entry, std::string& line) const { return formatter_->Format(entry, line); }
    // Writes a line FormatLine made.
    Status WriteLine(std::string_view line) { return w_->Write(line); }

private:
    Level level_;
    std::unique_ptr<Formatter> formatter_;
    std::shared_ptr<Output> w_;
};

// Console lines, or JSON lines when `json`; coloured only when `color` and not `json`.
std::shared_ptr<Hook> NewWriter(Level level, bool json, std::shared_ptr<Output> w, bool color);
// Standard output; colours exactly when it is a terminal.
std::shared_ptr<Hook> NewConsoleWriter(Level level, bool json);
// The log file; never coloured.
std::shared_ptr<Hook> NewFileWriter(Level level, bool json, std::shared_ptr<Output> file);

}  // namespace ostrel::log
