/*
 * Converts the run-control members of an adapter's config to a ProgramControl and back. Reading
 * stops at the first member that is malformed, and an absent or empty one keeps its default.
 * Writing leaves defaults out, so a "retries" of 0 is not written even if it was given.
 */
#include "adapters/program_control.hpp"

#include <cmath>

#include "adapters/config_members.hpp"
#include "util/message.hpp"

namespace ostrel::adapters {

Result<ProgramControl> ReadProgramControl(const OrderedJson& config) {
    ProgramControl control;
    std::string timeout;
    if (auto read = ReadString(config, "timeout", timeout); !read) return read.error();
    if (!timeout.empty()) {
        auto parsed = ParseDuration(timeout);
        if (!parsed) return fail(wrap(parsed.error(), "cannot read adapter config member \"timeout\""));
        control.timeout = std::move(*parsed);
    }
    if (const OrderedJson* retries = FindMember(config, "retries"); retries != nullptr && !retries->is_null()) {
        // 2.0 counts as whole and gives 2; 2.5 or the text "2" turns into -1 below and so fails
        // the range check.
        const bool whole = retries->is_number() && std::trunc(retries->get<double>()) == retries->get<double>();
        const double n = whole ? retries->get<double>() : -1;
        if (n < 0 || n > kMaxRetries) {
            return fail(
                Sprintf("cannot read adapter config member \"retries\": expected a whole number from 0 to %d, "
                        "got %s",
                        kMaxRetries, retries->dump()));
        }
        // The range check comes first, so a number too large for an int never reaches this cast.
        control.retries = static_cast<int>(n);
    }
    std::string start;
    if (auto read = ReadString(config, "start", start); !read) return read.error();
    if (!start.empty() && start != kWhenInputsFinal) {
        return fail(
            Sprintf("cannot read adapter config member \"start\": expected %q, got %q", kWhenInputsFinal, start));
    }
    // After the check above, a non-empty text can only be kWhenInputsFinal.
    control.whenInputsFinal = !start.empty();
    return control;
}

void WriteProgramControl(JsonWriter& w, const ProgramControl& control) {
    if (control.timeout) w.Key("timeout").String(control.timeout->text);
    if (control.retries > 0) w.Key("retries").Int(control.retries);
    if (control.whenInputsFinal) w.Key("start").String(kWhenInputsFinal);
}

}  // namespace ostrel::adapters
