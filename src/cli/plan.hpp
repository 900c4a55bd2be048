// What a run would do, worked out from what start-up loaded, without running:
// the enabled stages and their adapters, who waits for whom, the order that
// gives, and where each input's value comes from.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "store/adapters.hpp"
#include "store/storage.hpp"

namespace ostrel::cli {

struct PlannedAdapter {
    std::string name, type, stage;
    std::vector<std::string> consumes, produces;
    std::vector<std::string> after;  // the other planned adapters producing what it consumes
    std::string cacheKey;            // what its result cache key covers; empty when it is not cached
    bool whenInputsFinal = false;    // "start": "when-inputs-final"
    // When it really starts: "at once", "when the run settles: after A, B end ...",
    // or "when X, Y have produced".
    std::string start;
};

// Where one consumed resource gets its value.
struct PlannedInput {
    std::string ns;  // a declared namespace, or the consumed pattern when none matches
    std::vector<std::string> consumers;
    bool declared = true;
    bool builtIn = false;  // a read-only value the run supplies to each adapter
    bool hasValue = false;
    std::vector<std::string> producers;
    std::string defaultAdapter;  // fills it at the quiet point when nobody else did
};

struct RunPlan {
    std::vector<std::string> stages;  // enabled, lower case, in order
    std::vector<PlannedAdapter> adapters;
    // Adapters by the quiet point of the run that releases them: the first wave
    // starts at once, each later one when the run settles after the waves before.
    std::vector<std::vector<std::string>> waves;
    std::vector<std::string> cycle;  // adapters no order can place
    std::vector<PlannedInput> inputs;
    // What the loading found about the adapters' patterns.
    std::vector<std::string> warnings;
};

RunPlan BuildPlan(const std::vector<std::string>& stages, const std::vector<AdapterPtr>& adapters,
                  const std::map<std::string, AdapterPtr>& defaults, Storage& store);

std::string PlanText(const RunPlan& plan);
// One JSON object on one line.
Result<std::string> PlanJson(const RunPlan& plan);

}  // namespace ostrel::cli
