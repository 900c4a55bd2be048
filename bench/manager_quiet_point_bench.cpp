// A chain of adapters, each reading the previous one's output: every link waits
// for a quiet point of the run. bench/manager_quiet_point.sh times it against the
// 2-second timer interval (the limit) and a chain of plain thread hand-offs (the peer).
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "log/logger.hpp"
#include "manager/execution_driver.hpp"
#include "manager/ostrel_manager.hpp"
#include "store/adapter_status.hpp"
#include "util/message.hpp"

namespace ostrel {
namespace {

// Reads its one input (if any) and writes input + 1.
class LinkAdapter : public AdapterBase {
public:
    LinkAdapter(int index, std::vector<std::string> in, std::string out)
        : AdapterBase(config(index)), in_(std::move(in)), out_(std::move(out)) {
        SetStatus(AdapterStatus::Loaded);
    }
    std::vector<std::string> Consumes() const override { return in_; }
    std::vector<std::string> Produces() const override { return {out_}; }
    std::vector<std::string> GetCommand() const override { return {}; }
    Status Execute(State& state) override {
        auto data = state.LoadData(*this, {}, in_);
        if (!data) return data.error();
        int64_t previous = 0;
        if (!in_.empty()) {
            auto v = (*data)->Get(in_.front());
            if (!v) return v.error();
            previous = v->as<int64_t>();
        }
        return state.Set(GetName(), out_, Value(previous + 1));
    }

private:
    static std::shared_ptr<AdapterConfig> config(int index) {
        auto c = std::make_shared<AdapterConfig>();
        c->Name = Sprintf("link-%d", index);
        c->Type = "bench";
        c->Stage = "chain";
        return c;
    }
    std::vector<std::string> in_;
    std::string out_;
};

std::string linkKey(int i) { return Sprintf("chain.l%d", i); }

// Runs the chain once through the manager and the execution driver, with the
// real 2-second timer.
int runManagerChain(int n) {
    log::Init("bench", {});  // no output: the relay and console are not measured here
    auto made = OstrelManager::NewOstrelManager({});
    if (!made) return 1;
    auto& manager = *made;
    SchemaMap schemas;
    for (int i = 0; i < n; ++i) {
        Schema s;
        s.Type = "int";
        schemas[linkKey(i)] = s;
    }
    if (!manager->GetStore()->ValidateAndInitializeSchema(schemas)) return 1;
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> in;
        if (i > 0) in.push_back(linkKey(i - 1));
        if (!manager->AddAdapter(std::make_shared<LinkAdapter>(i, in, linkKey(i)))) return 1;
    }
    manager->EnableAdaptersForStages({"chain"});
    auto results = ExecuteAdapters(*manager);
    int failed = 0;
    while (auto r = results->pop()) failed += r->has_value();
    auto last = manager->Get(nullptr, linkKey(n - 1));
    if (failed || !last || *last != Value(int64_t{n})) {
        std::fprintf(stderr, "the chain did not complete\n");
        return 1;
    }
    return 0;
}

// The peer: the same chain of dependent threads handing one integer along.
int runThreadChain(int n) {
    std::vector<std::promise<int64_t>> links(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&links, i] {
            int64_t previous = i > 0 ? links[i - 1].get_future().get() : 0;
            links[i].set_value(previous + 1);
        });
    }
    for (auto& t : threads) t.join();
    return 0;
}

}  // namespace
}  // namespace ostrel

// manager_quiet_point_bench chain|threads [links]
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "chain";
    const int n = argc > 2 ? std::atoi(argv[2]) : 50;
    if (n < 1) return 2;
    if (mode == "chain") return ostrel::runManagerChain(n);
    if (mode == "threads") return ostrel::runThreadChain(n);
    std::fprintf(stderr, "usage: %s chain|threads [links]\n", argv[0]);
    return 2;
}
