#include "cli/plan.hpp"

#include <algorithm>
#include <set>

#include "store/namespace.hpp"
#include "store/storage_schema.hpp"
#include "util/text.hpp"

namespace ostrel::cli {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (!contains(list, item)) list.push_back(item);
}

std::vector<std::string> namespacesOf(Storage& store, const std::vector<std::string>& patterns) {
    std::vector<std::string> out;
    for (const auto& p : patterns)
        for (const auto& schema : store.MatchExpandedSchemas(p)) addOnce(out, schema->GetNamespace());
    return out;
}

std::vector<std::vector<std::string>> orderInWaves(const std::vector<PlannedAdapter>& adapters,
                                                   std::vector<std::string>& cycle) {
    std::vector<std::vector<std::string>> waves;
    std::set<std::string> placed;
    std::vector<const PlannedAdapter*> left;
    left.reserve(adapters.size());
    for (const auto& a : adapters) left.push_back(&a);
    while (!left.empty()) {
        std::vector<std::string> wave;
        for (const auto* a : left)
            if (std::all_of(a->after.begin(), a->after.end(), [&](const std::string& p) { return placed.contains(p); }))
                wave.push_back(a->name);
        if (wave.empty()) break;
        placed.insert(wave.begin(), wave.end());
        std::erase_if(left, [&](const PlannedAdapter* a) { return placed.contains(a->name); });
        waves.push_back(std::move(wave));
    }
    for (const auto* a : left) cycle.push_back(a->name);
    return waves;
}

}  // namespace

RunPlan BuildPlan(const std::vector<std::string>& stages, const std::vector<AdapterPtr>& adapters,
                  const std::map<std::string, AdapterPtr>& defaults, Storage& store) {
    RunPlan plan;
    for (const auto& s : stages) addOnce(plan.stages, LowerAscii(s));

    std::vector<std::vector<std::string>> produced;
    for (const auto& a : adapters) {
        if (a->GetType() == "default" || !contains(plan.stages, LowerAscii(a->GetStage()))) continue;
        plan.adapters.push_back(
            {a->GetName(), a->GetType(), LowerAscii(a->GetStage()), a->Consumes(), a->Produces(), {}, {}});
        produced.push_back(namespacesOf(store, a->Produces()));
    }

    std::map<std::string, std::size_t> inputAt;
    auto inputFor = [&](const std::string& ns) -> PlannedInput& {
        auto [it, added] = inputAt.emplace(ns, plan.inputs.size());
        if (added) plan.inputs.push_back(PlannedInput{ns, {}, true, false, false, {}, {}});
        return plan.inputs[it->second];
    };
    for (std::size_t i = 0; i < plan.adapters.size(); ++i) {
        auto& consumer = plan.adapters[i];
        for (const auto& pattern : consumer.consumes) {
            const auto matched = namespacesOf(store, {pattern});
            if (matched.empty()) {
                auto& input = inputFor(pattern);
                input.declared = false;
                input.builtIn = SpecialValueSchemas().contains(pattern);
                addOnce(input.consumers, consumer.name);
                continue;
            }
            for (const auto& ns : matched) {
                addOnce(inputFor(ns).consumers, consumer.name);
                for (std::size_t j = 0; j < plan.adapters.size(); ++j) {
                    if (j == i || !contains(produced[j], ns)) continue;
                    addOnce(consumer.after, plan.adapters[j].name);
                    addOnce(inputFor(ns).producers, plan.adapters[j].name);
                }
            }
        }
    }
    for (auto& input : plan.inputs) {
        if (!input.declared) continue;
        for (const auto& r : store.MatchResourcesBySchemaPatterns({input.ns}))
            if (r->IsSet()) input.hasValue = true;
        for (const auto& [key, adapter] : defaults)
            if (SchemaNameExactlyMatch(key, input.ns)) input.defaultAdapter = adapter->GetName();
    }
    plan.waves = orderInWaves(plan.adapters, plan.cycle);
    return plan;
}

}  // namespace ostrel::cli
