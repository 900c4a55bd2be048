// The members of an executable adapter's "config" that control how its program
// runs: "timeout", "retries" and "start". Includes nlohmann through
// util/json_record.hpp: for .cpp files only.
#pragma once

#include <optional>

#include "util/duration.hpp"
#include "util/error.hpp"
#include "util/json_record.hpp"
#include "util/json_writer.hpp"

namespace ostrel::adapters {

inline constexpr int kMaxRetries = 5;
// The one value "start" takes; without it an adapter starts at the run's quiet point.
inline constexpr std::string_view kWhenInputsFinal = "when-inputs-final";

struct ProgramControl {
    std::optional<Duration> timeout;
    int retries = 0;
    bool whenInputsFinal = false;
};

Result<ProgramControl> ReadProgramControl(const OrderedJson& config);
// The members that are set, as they were read.
void WriteProgramControl(JsonWriter& w, const ProgramControl& control);

}  // namespace ostrel::adapters
