// Refusing adapters that close a dependency cycle (loop thread).
#include <algorithm>

#include "manager/ostrel_manager.hpp"
#include "store/adapter_status.hpp"
#include "store/namespace.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

// The list holds the patterns and `name` is what they are tried on; swapping the two would change
// the result.
bool matchesPatternInList(const std::string& name, const std::vector<std::string>& patterns) {
    for (const auto& p : patterns)
        if (SchemaNameExactlyMatch(name, p)) return true;
    return false;
}

bool containsIgnoringCase(const std::vector<std::string>& list, const std::string& s) {
    for (const auto& item : list)
        if (SegmentsEqualFold(item, s)) return true;
    return false;
}

// A name without "*" as the match of patterns compares it.
std::string foldedName(std::string_view name) { return LowerAscii(CleanNamespace(name)); }

bool hasWildcard(const std::string& name) { return name.find('*') != std::string::npos; }

// Leaves out the outermost quotes, which the caller's message supplies: a and b become a"->"b,
// shown as ["a"->"b"].
std::string joinPath(const std::vector<std::string>& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out += "\"->\"";
        out += path[i];
    }
    return out;
}

}  // namespace

// Replaces each wildcard pattern by the names of the schemas it matches.
std::vector<std::string> OstrelManager::getExpandedSchemaForCheckCycles(const std::vector<std::string>& patterns) {
    std::vector<std::string> out;
    for (const auto& pattern : patterns) {
        if (pattern.find('*') == std::string::npos) {
            out.push_back(pattern);
            continue;
        }
        auto matches = store_->MatchExpandedSchemas(pattern);
        // A pattern that matches no schema yet stays as it is, so it still takes part in the
        // comparison instead of vanishing.
        if (matches.empty()) out.push_back(pattern);
        for (const auto& m : matches) out.push_back(m->GetNamespace());
    }
    return out;
}

// Must run right after an adapter is appended, since it indexes the last one. The index stores
// positions, so adapters_ must keep its order.
void OstrelManager::indexConsumer() {
    const size_t position = adapters_.size() - 1;
    bool pattern = false;
    for (const auto& consumed : adapters_.back()->Consumes()) {
        if (hasWildcard(consumed)) {
            pattern = true;
            continue;
        }
        auto& positions = consumersByName_[foldedName(consumed)];
        // Positions only grow, so looking at the last is enough to keep an adapter from being
        // listed twice when it consumes both `App.Port` and `app.port`.
        if (positions.empty() || positions.back() != position) positions.push_back(position);
    }
    if (pattern) patternConsumers_.push_back(position);
}

// Narrows down who might consume `outputs`. The result may hold adapters that don't, so the caller
// still tests each one.
std::vector<Adapter*> OstrelManager::consumerCandidates(const std::vector<std::string>& outputs) const {
    std::vector<Adapter*> out;
    // A wildcard output can't be looked up by name, so every adapter is a candidate.
    if (std::ranges::any_of(outputs, hasWildcard)) {
        for (const auto& a : adapters_) out.push_back(a.get());
        return out;
    }
    std::vector<size_t> positions = patternConsumers_;
    for (const auto& output : outputs) {
        auto it = consumersByName_.find(foldedName(output));
        if (it != consumersByName_.end()) positions.insert(positions.end(), it->second.begin(), it->second.end());
    }
    // Sorting puts repeats side by side for unique and restores the order of adding: 3, 1, 3, 1
    // becomes 1, 3.
    std::ranges::sort(positions);
    const auto [from, to] = std::ranges::unique(positions);
    positions.erase(from, to);
    for (size_t p : positions) out.push_back(adapters_[p].get());
    return out;
}

// Walks depth first from producer to consumers. `path` holds the names from the first adapter down
// to this one's producer; each call extends its own copy, so two branches that meet again are not
// taken for a cycle. The walk ends because no name may occur twice on a path.
Status OstrelManager::checkForCycles(Adapter& adapter, const std::vector<std::string>& path) {
    const auto outputs = getExpandedSchemaForCheckCycles(adapter.Produces());
    // An adapter that produces nothing or consumes nothing can't be part of a cycle.
    if (outputs.empty() || adapter.Consumes().empty()) return {};
    auto here = path;
    here.push_back(adapter.GetName());

    std::vector<Adapter*> next;
    for (Adapter* consumer : consumerCandidates(outputs)) {
        bool consumes = false;
        for (const auto& c : getExpandedSchemaForCheckCycles(consumer->Consumes()))
            if (matchesPatternInList(c, outputs)) consumes = true;
        if (!consumes) continue;
        // `here` already includes this adapter, so one that consumes its own output is caught too.
        // The adapter marked failed is the one whose output closes the cycle, which may be further
        // down than where the check began.
        if (containsIgnoringCase(here, consumer->GetName())) {
            adapter.SetStatus(AdapterStatus::Failed);
            return fail(NewError("Found adapter dependency cycle: %s already in [\"%s\"]", consumer->GetName(),
                                 joinPath(here)));
        }
        if (std::find(next.begin(), next.end(), consumer) == next.end()) next.push_back(consumer);
    }
    for (Adapter* consumer : next) {
        auto status = checkForCycles(*consumer, here);
        if (!status) return status;
    }
    return {};
}

}  // namespace ostrel
