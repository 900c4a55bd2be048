/*
 * Looks up the loaded adapter behind each planned one by name and, when it declares a cache and
 * has a command, writes a description of its cache key inputs into the plan.
 */
#include "cli/plan_cache_keys.hpp"

#include "result_cache/cache_member.hpp"
#include "result_cache/key_facts.hpp"

namespace ostrel::cli {

void AddCacheKeys(RunPlan& plan, const std::vector<AdapterPtr>& adapters, const PlatformFacts& facts) {
    const std::string root = result_cache::WorkingDirectory();
    for (auto& planned : plan.adapters) {
        for (const auto& adapter : adapters) {
            if (adapter->GetName() != planned.name) continue;
            auto declared = result_cache::CacheMemberOf(adapter->GetConfig());
            const auto command = adapter->GetCommand();
            // Leaving here keeps cacheKey empty, which the plan's text and JSON treat as no cache
            // key.
            if (!declared || command.empty()) break;
            result_cache::KeyContext context;
            context.adapterId = adapter->AsAdapterConfig().Id;
            context.adapterVersion = adapter->AsAdapterConfig().Version;
            context.command = command;
            // Points into `declared`, so the context must not outlive this pass of the loop.
            context.declaration = &*declared;
            context.cacheDir = facts.cacheDir;
            context.root = root;
            context.os = facts.os;
            context.arch = facts.arch;
            auto inputs = result_cache::GatherKeyInputs(context);
            // A failure to gather the inputs does not stop the plan; its message stands in
            // cacheKey instead.
            planned.cacheKey = inputs ? result_cache::DescribeKey(*inputs) : "not cached: " + inputs.error().text();
            break;
        }
    }
}

}  // namespace ostrel::cli
