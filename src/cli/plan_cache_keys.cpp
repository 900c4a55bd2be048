#include "cli/plan_cache_keys.hpp"

#include <unistd.h>

#include "result_cache/cache_member.hpp"
#include "result_cache/key_facts.hpp"

namespace ostrel::cli {
namespace {

std::string workingDirectory() {
    std::string dir(4096, '\0');
    if (::getcwd(dir.data(), dir.size()) == nullptr) return ".";
    dir.resize(dir.find('\0'));
    return dir;
}

}  // namespace

void AddCacheKeys(RunPlan& plan, const std::vector<AdapterPtr>& adapters, const PlatformFacts& facts) {
    const std::string root = workingDirectory();
    for (auto& planned : plan.adapters) {
        for (const auto& adapter : adapters) {
            if (adapter->GetName() != planned.name) continue;
            auto declared = result_cache::CacheMemberOf(adapter->GetConfig());
            const auto command = adapter->GetCommand();
            if (!declared || command.empty()) break;
            result_cache::KeyContext context;
            context.adapterId = adapter->AsAdapterConfig().Id;
            context.adapterVersion = adapter->AsAdapterConfig().Version;
            context.command = command;
            context.declaration = &*declared;
            context.cacheDir = facts.cacheDir;
            context.root = root;
            context.os = facts.os;
            context.arch = facts.arch;
            auto inputs = result_cache::GatherKeyInputs(context);
            planned.cacheKey = inputs ? result_cache::DescribeKey(*inputs) : "not cached: " + inputs.error().text();
            break;
        }
    }
}

}  // namespace ostrel::cli
