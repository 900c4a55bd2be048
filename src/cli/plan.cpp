#include "cli/plan.hpp"

#include <algorithm>
#include <set>

#include "cli/pattern_warnings.hpp"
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

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

bool readsThroughWaitMap(const PlannedAdapter& a) {
    return std::ranges::any_of(a.consumes, [](const std::string& p) { return !SpecialValueSchemas().contains(p); });
}

// Who an early starter waits for: its producers, and every adapter without "out"
// patterns that runs beside it (`running`), which counts as able to produce anything.
std::vector<std::string> earlyProducers(const PlannedAdapter& a, const std::vector<PlannedAdapter>& all,
                                        const std::vector<std::string>& running) {
    std::vector<std::string> producers = a.after;
    for (const auto& other : all)
        if (other.name != a.name && other.produces.empty() && contains(running, other.name))
            addOnce(producers, other.name);
    return producers;
}

std::string settlesAfter(const PlannedAdapter& a, const std::vector<std::string>& before) {
    std::vector<std::string> unread;
    for (const auto& b : before)
        if (!contains(a.after, b)) unread.push_back(b);
    std::string text = "when the run settles: after " + joined(before) + (before.size() == 1 ? " ends" : " end");
    if (unread.empty()) return text;
    if (unread.size() == before.size())
        return text + (before.size() == 1 ? " (it reads none of its outputs)" : " (it reads none of their outputs)");
    return text + " (it reads none of the outputs of " + joined(unread) + ")";
}

// Replays the run's rule: adapters that read nothing through the wait map start
// at once; a read completes at a quiet point (nothing queued or running) once its
// resource's producers have ended; an early starter starts as soon as everything
// that can produce its inputs has ended, unless an input has neither a value nor
// a producer, when it waits for the quiet point like the others.
std::vector<std::vector<std::string>> orderInWaves(std::vector<PlannedAdapter>& adapters,
                                                   const std::set<std::string>& unfilled,
                                                   std::vector<std::string>& cycle) {
    std::vector<std::vector<std::string>> waves;
    std::set<std::string> started;
    std::vector<std::string> before;  // everything started in earlier waves
    const auto allStarted = [&](const std::vector<std::string>& names) {
        return std::ranges::all_of(names, [&](const std::string& n) { return started.contains(n); });
    };
    const auto early = [&](const PlannedAdapter& a) {
        return a.whenInputsFinal &&
               std::ranges::none_of(a.consumes, [&](const std::string& p) { return unfilled.contains(p); });
    };
    // The first round is what needs no read; when there is none, the run is
    // quiet at once and the first quiet point releases the readers.
    for (bool first = true;; first = false) {
        std::vector<std::string> wave;
        for (auto& a : adapters) {
            if (started.contains(a.name) || (early(a) && !first)) continue;
            const bool ready = first ? !readsThroughWaitMap(a) : allStarted(a.after);
            if (!ready) continue;
            a.start = before.empty() ? "at once" : settlesAfter(a, before);
            wave.push_back(a.name);
        }
        started.insert(wave.begin(), wave.end());
        const std::vector<std::string> released = wave;
        // Early starters join the wave their producers run in, as they end.
        for (bool added = true; added;) {
            added = false;
            for (auto& a : adapters) {
                if (started.contains(a.name) || !early(a)) continue;
                const auto producers = earlyProducers(a, adapters, released);
                if (!allStarted(producers)) continue;
                a.start = producers.empty() ? "at once" : "when " + joined(producers) + " have produced";
                if (producers.size() == 1) a.start = "when " + producers.front() + " has produced";
                wave.push_back(a.name);
                started.insert(a.name);
                added = true;
            }
        }
        if (wave.empty() && first) continue;
        if (wave.empty()) break;
        before.insert(before.end(), wave.begin(), wave.end());
        waves.push_back(std::move(wave));
    }
    for (const auto& a : adapters)
        if (!started.contains(a.name)) cycle.push_back(a.name);
    return waves;
}

}  // namespace

RunPlan BuildPlan(const std::vector<std::string>& stages, const std::vector<AdapterPtr>& adapters,
                  const std::map<std::string, AdapterPtr>& defaults, Storage& store) {
    RunPlan plan;
    for (const auto& s : stages) addOnce(plan.stages, LowerAscii(s));

    std::vector<std::vector<std::string>> produced;
    for (const auto& a : adapters) {
        if (!RunsInStages(*a, plan.stages)) continue;
        plan.adapters.push_back({a->GetName(),
                                 a->GetType(),
                                 LowerAscii(a->GetStage()),
                                 a->Consumes(),
                                 a->Produces(),
                                 {},
                                 {},
                                 a->StartsWhenInputsFinal(),
                                 {}});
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
    // The consumed patterns some of whose resources nobody fills before the quiet point.
    std::set<std::string> unfilled;
    for (const auto& a : plan.adapters)
        for (const auto& pattern : a.consumes) {
            const auto matched = namespacesOf(store, {pattern});
            for (const auto& input : plan.inputs) {
                const bool read = input.ns == pattern || contains(matched, input.ns);
                if (read && !input.builtIn && !input.hasValue && input.producers.empty()) unfilled.insert(pattern);
            }
        }
    plan.waves = orderInWaves(plan.adapters, unfilled, plan.cycle);
    return plan;
}

}  // namespace ostrel::cli
