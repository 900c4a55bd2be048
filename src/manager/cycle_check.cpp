// Refusing adapters that close a dependency cycle (loop thread).
#include <algorithm>

#include "manager/ostrel_manager.hpp"
#include "store/adapter_status.hpp"
#include "store/namespace.hpp"
#include "util/message.hpp"

namespace ostrel {

namespace {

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

// Writes only the inner quotes, as the caller's message supplies the outer ones: a and b become
// a"->"b.
std::string joinPath(const std::vector<std::string>& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out += "\"->\"";
        out += path[i];
    }
    return out;
}

}  // namespace

// Replaces a pattern with '*' by the namespaces it matches in the store. One that matches nothing
// is kept as written, so it can still be compared. The result may hold duplicates.
std::vector<std::string> OstrelManager::getExpandedSchemaForCheckCycles(const std::vector<std::string>& patterns) {
    std::vector<std::string> out;
    for (const auto& pattern : patterns) {
        if (pattern.find('*') == std::string::npos) {
            out.push_back(pattern);
            continue;
        }
        auto matches = store_->MatchExpandedSchemas(pattern);
        if (matches.empty()) out.push_back(pattern);
        for (const auto& m : matches) out.push_back(m->GetNamespace());
    }
    return out;
}

// Follows outputs to their consumers, depth first. If A feeds B and B feeds A, the walk from A
// reaches B with the path [A], then finds A again in [A, B] and fails; B, whose output closes the
// cycle, is marked failed.
Status OstrelManager::checkForCycles(Adapter& adapter, const std::vector<std::string>& path) {
    const auto outputs = getExpandedSchemaForCheckCycles(adapter.Produces());
    // An adapter lacking outputs or inputs cannot be part of a cycle, so the walk ends here.
    if (outputs.empty() || adapter.Consumes().empty()) return {};
    // A copy for each branch: an adapter reached by two separate routes is not mistaken for a
    // cycle.
    auto here = path;
    here.push_back(adapter.GetName());

    std::vector<Adapter*> next;
    for (const auto& consumer : adapters_) {
        bool consumes = false;
        for (const auto& c : getExpandedSchemaForCheckCycles(consumer->Consumes()))
            if (matchesPatternInList(c, outputs)) consumes = true;
        if (!consumes) continue;
        if (containsIgnoringCase(here, consumer->GetName())) {
            adapter.SetStatus(AdapterStatus::Failed);
            return fail(NewError("Found adapter dependency cycle: %s already in [\"%s\"]", consumer->GetName(),
                                 joinPath(here)));
        }
        if (std::find(next.begin(), next.end(), consumer.get()) == next.end()) next.push_back(consumer.get());
    }
    for (Adapter* consumer : next) {
        auto status = checkForCycles(*consumer, here);
        if (!status) return status;
    }
    return {};
}

}  // namespace ostrel
