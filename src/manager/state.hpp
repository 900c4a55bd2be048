// What an adapter's Execute can reach of the run: its resources, its adapters and
// stages, and the run's directories and platform. The resource manager is the one
// implementation; every call may come from any adapter's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "manager/run_control.hpp"
#include "store/load_options.hpp"
#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

class Adapter;
class Storage;
struct WorkflowInfo;

class State {
public:
    virtual ~State() = default;

    // Accepts an adapter into the run (a name already taken only logs a warning).
    // Fails with the dependency-cycle error when it closes a cycle.
    virtual Status AddAdapter(std::shared_ptr<Adapter> adapter) = 0;
    // Appends `value` to the array resource `key`; `name` is the requester.
    virtual Status Append(const std::string& name, const std::string& key, const Value& value) = 0;
    // The package cache directory.
    virtual std::string CacheDir() = 0;
    // Whether an accepted adapter has this exact name.
    virtual bool CheckForAdapter(const std::string& name) = 0;
    // Enables the stages (any case); true when an adapter of them is queued or active.
    virtual bool EnableAdaptersForStages(const std::vector<std::string>& stages) = 0;
    // Reads a state or workflow file into the run; returns its dependencies and
    // stages as workflow identifiers.
    virtual Result<std::vector<WorkflowInfo>> ExtendFromStateFile(const std::string& source, const std::string& path,
                                                                  const LoadOptions& options) = 0;
    // The same with the file's content already read; `path` names it in errors.
    virtual Result<std::vector<WorkflowInfo>> ExtendFromStateText(const std::string& source, const std::string& path,
                                                                  std::string_view text,
                                                                  const LoadOptions& options) = 0;
    // Reads one resource, waiting for its producers; `adapter` may be null (the
    // run control). Completes at the next quiet point of the run.
    virtual Result<Value> Get(Adapter* adapter, const std::string& key) = 0;
    // The run's home directory (logs, adapter output).
    virtual std::string Home() = 0;
    // The private input store of `adapter`: every required namespace must be
    // readable, optional ones that nobody produces are left out.
    virtual Result<std::shared_ptr<Storage>> LoadData(Adapter& adapter, const std::vector<std::string>& required,
                                                      const std::vector<std::string>& optional) = 0;
    // LoadData, then `use` with the store, which goes when `use` returns. One
    // adapter at a time holds its store so (the others wait once their inputs are
    // gathered): each store copies its adapter's inputs, and the consumers of one
    // large result would otherwise hold a copy each. A load error comes back as
    // "<loadContext>: <error>", the error of `use` as it is.
    virtual Status WithData(Adapter& adapter, const std::vector<std::string>& required,
                            const std::vector<std::string>& optional, std::string_view loadContext,
                            const std::function<Status(Storage&)>& use) = 0;
    virtual std::string OSArch() = 0;
    virtual std::string OSType() = 0;
    // Writes `value` to `key`, replacing what was there; `name` is the requester.
    virtual Status Set(const std::string& name, const std::string& key, const Value& value) = 0;
    // Whether the resource `key` is declared sensitive (or lies inside something that is).
    virtual bool IsSensitive(const std::string& key) = 0;
    // Like Set, but array resources get the value appended.
    virtual Status SetOrAppend(const std::string& name, const std::string& key, const Value& value) = 0;
    // Reads a state file typed by the run's declarations, without adding it to the run.
    virtual Result<std::shared_ptr<Storage>> StorageFromFile(Adapter& adapter, const std::string& path) = 0;
    // The run-wide limits on programs; none unless the run set them.
    virtual RunControl Control() { return {}; }
};

}  // namespace ostrel
