// Writing the run's state: plain through the state file writer, or masked with
// the members "adapters", "data", "schema" and "types" in that order.
#include "manager/ostrel_manager.hpp"
#include "util/file_system.hpp"
#include "util/json_writer.hpp"
#include "util/message.hpp"

namespace ostrel {

namespace {

// Octal: the owner may read and write, group and others get no access.
constexpr mode_t kClearStateMode = 0600;

}  // namespace

Status OstrelManager::ToFile(const std::string& path, SensitiveInfoRepresentation representation) {
    // The masked branch reads store_ from inside the write callback, so the lock has to cover the
    // writing as well as the gathering.
    std::lock_guard lock(storeMu_);
    StateFile file;
    file.Data = store_;
    file.Schema = store_->Schema();
    file.Types = store_->GetTypes();
    // A state with sensitive values in clear is for its owner's eyes only.
    if (representation == SensitiveInfoRepresentation::Plain) {
        for (const auto& a : adapters_) file.Adapters.push_back(std::make_shared<AdapterConfig>(a->AsAdapterConfig()));
        return file.ToFile(path, kClearStateMode);
    }
    const auto isSensitive = [this](const std::string& ns) { return store_->IsSensitive(ns); };
    for (const auto& a : adapters_) {
        // The masked text goes into a newly built record, not into the adapter the run is using.
        auto config = std::make_shared<AdapterConfig>(a->AsAdapterConfig());
        config->SetConfig(a->GetMaskedConfig(isSensitive));
        file.Adapters.push_back(std::move(config));
    }

    return WriteJsonFile(path, [&](JsonWriter& w) -> Status {
        w.BeginObject().Key("adapters");
        // Without adapters the member is still written, as null and not as an empty array.
        if (file.Adapters.empty()) {
            w.Null();
        } else {
            w.BeginArray();
            for (const auto& config : file.Adapters) WriteAdapterConfigJson(w, *config);
            w.EndArray();
        }
        w.Key("data");
        if (auto st = store_->WriteJson(w, true); !st) return st;
        w.Key("schema");
        WriteSchemaMapJson(w, file.Schema);
        w.Key("types");
        WriteTypesJson(w, file.Types);
        w.EndObject();
        return {};
    });
}

// The adapter argument plays no part in the result. The file is read against the run's own store
// under its lock, and a file without data yields a new empty Storage, so a successful result
// always points to one.
Result<std::shared_ptr<Storage>> OstrelManager::StorageFromFile(Adapter&, const std::string& path) {
    std::lock_guard lock(storeMu_);
    auto file = StateFromFile(path, store_.get(), ValueReading::Plain);
    if (!file) return file.error();
    if (!file->Data) return std::make_shared<Storage>();
    return file->Data;
}

}  // namespace ostrel
