// Bringing state files and adapters into the run (caller's thread).
#include <map>

#include "log/logger.hpp"
#include "manager/load_warnings.hpp"
#include "manager/ostrel_manager.hpp"
#include "manager/state_schema_reader.hpp"
#include "store/adapter_status.hpp"
#include "util/file_system.hpp"
#include "util/json_reader.hpp"
#include "util/message.hpp"

namespace ostrel {

// Differs from ExtendFromJSONExtendedStateFile only in the ValueReading it passes on; both go
// through extendFromStateFile, so checks, order and errors are the same.
Result<std::vector<WorkflowInfo>> OstrelManager::ExtendFromStateFile(const std::string& source, const std::string& path,
                                                                     const LoadOptions& options) {
    return extendFromStateFile(source, path, ValueReading::Plain, options);
}

Result<std::vector<WorkflowInfo>> OstrelManager::ExtendFromJSONExtendedStateFile(const std::string& source,
                                                                                 const std::string& path,
                                                                                 const LoadOptions& options) {
    return extendFromStateFile(source, path, ValueReading::Extended, options);
}

// For a text already in memory: `path` goes only into errors and warnings, and no file is opened.
Result<std::vector<WorkflowInfo>> OstrelManager::ExtendFromStateText(const std::string& source, const std::string& path,
                                                                     std::string_view text,
                                                                     const LoadOptions& options) {
    return extendFromStateText(source, path, text, ValueReading::Plain, options);
}

Result<std::vector<WorkflowInfo>> OstrelManager::extendFromStateFile(const std::string& source, const std::string& path,
                                                                     ValueReading reading, const LoadOptions& options) {
    auto text = ReadDataFile(path);
    if (!text) return fail(NewError("failed to load state/workflow file %s: %w", path, text.error()));
    return extendFromStateText(source, path, *text, reading, options);
}

// Brings in declarations, values, adapters and resources in that order, then returns the workflows
// the file leads to: its dependencies first, its stages after them. The first error ends the load,
// and what earlier steps declared or added stays in the manager.
Result<std::vector<WorkflowInfo>> OstrelManager::extendFromStateText(const std::string& source, const std::string& path,
                                                                     std::string_view text, ValueReading reading,
                                                                     const LoadOptions& options) {
    // One reading of the text's members serves every pass below.
    auto members = ReadJsonObjectMembers(text);
    if (!members) return fail(NewError("failed to load state file %s: %w", path, members.error()));
    // Before any other error: a misspelt member may be what the error is about.
    WarnUnknownStateMembers(path, *members);
    auto declared = ReadStateSchema(*members);
    if (!declared) return fail(NewError("failed to load state file %s: %w", path, declared.error()));
    WarnSettingCollisions(path, declared->Schema);

    // One lock spans the declarations and the reading that relies on them, so no other holder of
    // storeMu_ gets in between. It ends with the lambda, because extendResources takes storeMu_
    // again.
    auto file = [&]() -> Result<StateFile> {
        std::lock_guard lock(storeMu_);
        // Types go in before the schema list, since a schema's Type can name a custom type
        // declared in the same file.
        if (!declared->Types.empty())
            if (auto st = store_->ValidateAndInitializeType(declared->Types); !st) return st.error();
        if (!declared->Schema.empty())
            if (auto st = store_->ValidateAndInitializeSchemaList(declared->Schema); !st) return st.error();
        // Read against the run's store, which by now holds this file's own declarations as well.
        // With DataSection::Skip the values are left out, matching the skipped extendResources
        // below.
        auto read = StateFromMembers(*members, store_.get(), reading,
                                     options.loadResources ? DataSection::Read : DataSection::Skip);
        if (read) {
            WarnUnknownDataFields(path, *read);
            WarnMaskedValues(path, *read);
        }
        return read;
    }();
    if (!file) return file.error();
    if (auto st = extendAdapters(*file); !st) return st.error();
    if (options.loadResources)
        if (auto st = extendResources(source, file->Data.get(), options.allResources, options.patterns); !st)
            return st.error();

    std::vector<WorkflowInfo> result;
    for (const auto& dependency : file->Depends) {
        // Without resolving, or without a loader, the dependency itself is returned for the caller
        // to deal with. Otherwise what the loader returns takes its place: if A loads as A1 and A2
        // and B as nothing, the result holds just A1 and A2.
        if (!options.resolveDepends || !options_.workflowLoader) {
            result.push_back(dependency);
            continue;
        }
        // The loader is given this manager and may call back into it, so storeMu_ must not be held
        // here.
        auto loaded = options_.workflowLoader->LoadWorkflows(*this, CacheDir(), dependency);
        if (!loaded) return loaded.error();
        result.insert(result.end(), loaded->begin(), loaded->end());
    }
    for (const auto& stage : file->Stages) {
        auto info = ParseWorkflowInfo(stage);
        if (!info) return info.error();
        result.push_back(*info);
    }
    return result;
}

// Adds the adapters in file order and stops at the first that can't be built or added; those
// before it stay.
Status OstrelManager::extendAdapters(const StateFile& file) {
    for (const auto& record : file.Adapters) {
        // Set before AdapterFromConfig, so that the adapter is built from a record that already
        // names this run's cache directory.
        record->CacheDir = CacheDir();
        auto adapter = AdapterFromConfig(record);
        if (!adapter) return adapter.error();
        (*adapter)->SetStatus(AdapterStatus::Loaded);
        if (auto st = AddAdapter(*adapter); !st) return st;
    }
    return {};
}

// Posts the set values of a file's store to the run under the name `source`. A null `data` means
// there is nothing to post and counts as success. The file's store is used up on the way, as
// values are moved out of it.
Status OstrelManager::extendResources(const std::string& source, Storage* data, bool allResources,
                                      const std::vector<std::string>& patterns) {
    if (!data) return {};
    const ExpandedResources taken =
        allResources ? data->AllExpandedResources() : data->MatchResourcesBySchemaPatterns(patterns);
    // Only a choice by patterns can leave values out, so taking everything needs no warning. The
    // run's store is only looked at here, hence the short lock.
    if (!allResources) {
        std::lock_guard lock(storeMu_);
        WarnDroppedResults(source, *data, taken, *store_);
    }
    // A value is moved out of the file's store at its last mention (patterns may
    // take it twice), so that it is not held twice while the run stores it; the
    // elements of a list of custom objects are handed over as they are.
    std::map<const ExpandedResource*, size_t> mentions;
    // Counted by pointer. If two patterns take the same resource its count is 2: the first mention
    // lowers it to 1 and posts the value while leaving it in place, the second lowers it to 0 and
    // moves it out. Moving at the first would leave the second nothing to post.
    for (const auto& resource : taken) ++mentions[resource.get()];
    for (const auto& resource : taken) {
        if (!resource->IsSet()) continue;
        const std::string ns = resource->GetNamespace();
        if (--mentions[resource.get()] != 0) {
            if (auto st = postSet(source, ns, resource->GetValue(), true); !st) return st;
            continue;
        }
        auto elements = data->TakeElements(ns);
        if (!elements) return elements.error();
        // An empty optional means the value is not handed over by elements; it is then taken whole
        // below.
        if (*elements) {
            if (auto st = postElements(source, ns, std::move(**elements)); !st) return st;
            continue;
        }
        auto moved = data->Take(ns);
        if (!moved) return moved.error();
        if (auto st = postSet(source, ns, std::move(*moved), true); !st) return st;
    }
    return {};
}

// Loads values only: adapters, stages and dependencies in the file are not acted on, and
// `options.loadResources` is not consulted. Unlike extendFromStateFile, it returns a read error
// without adding the path to it.
Status OstrelManager::LoadResources(const std::string& source, const std::string& path, ValueReading reading,
                                    const LoadOptions& options) {
    // The text goes once it is read: the values live on in the file's store.
    auto file = [&]() -> Result<StateFile> {
        auto text = ReadDataFile(path);
        if (!text) return text.error();
        // Taken after the file has been read, so that slow disk access does not hold up other
        // users of the store.
        std::lock_guard lock(storeMu_);
        auto read = StateFromText(*text, path, store_.get(), reading);
        if (read) {
            WarnUnknownDataFields(path, *read);
            WarnMaskedValues(path, *read);
        }
        return read;
    }();
    if (!file) return file.error();
    return extendResources(source, file->Data.get(), options.allResources, options.patterns);
}

}  // namespace ostrel
