// Many adapters of one stage with chains, fan-outs and fan-ins of dependencies:
// every read is answered, every adapter finishes, nothing deadlocks.
#include <gtest/gtest.h>

#include <random>

#include "manager/execution_driver.hpp"
#include "unit/manager_test_support.hpp"

namespace ostrel::testing {
namespace {

// The chain length is also the value expected at the end of a chain, since each link adds one.
constexpr int kChains = 10, kChainLength = 10;  // 100 adapters
constexpr int kGroups = 10, kLeaves = 8;        // root + leaves + sink: 100 adapters

std::string chainKey(int chain, int link) { return Sprintf("c.k%d.s%d", chain, link); }

// Reads every input, checks it arrived, and writes one more than the sum of its inputs.
FakeAdapter::Body sumPlusOne(std::vector<std::string> inputs, std::atomic<int>& missing) {
    // The input names are copied because the body runs after this function has returned. The
    // counter is held by reference, so it must outlive the run.
    return [inputs, &missing](State& state, FakeAdapter& self) -> Status {
        // The declared inputs are loaded as optional, so an absent one does not fail here but is
        // counted at the lookup below. The lookup uses concrete names, because Consumes may hold a
        // wildcard.
        auto data = state.LoadData(self, {}, self.Consumes());
        if (!data) return data.error();
        int64_t sum = 0;
        for (const auto& key : inputs) {
            auto v = (*data)->Get(key);
            if (!v) {
                ++missing;
                return v.error();
            }
            sum += v->as<int64_t>();
        }
        // Without inputs the sum stays 0 and the output is 1, which is how chain heads and group
        // roots start.
        for (const auto& out : self.Produces())
            if (auto st = state.Set(self.GetName(), out, Value(sum + 1)); !st) return st;
        return {};
    };
}

TEST_F(ManagerTest, TwoHundredAdaptersOfOneStage) {
    SchemaMap schemas;
    for (int c = 0; c < kChains; ++c)
        for (int l = 0; l < kChainLength; ++l) schemas[chainKey(c, l)] = Decl("int");
    for (int g = 0; g < kGroups; ++g) {
        schemas[Sprintf("f.g%d.root", g)] = Decl("int");
        for (int l = 0; l < kLeaves; ++l) schemas[Sprintf("f.g%d.leaf%d", g, l)] = Decl("int");
        // The sum lives under s and not under f, so the sink's wildcard f.g*.* does not cover its
        // own output and no cycle arises.
        schemas[Sprintf("s.g%d.sum", g)] = Decl("int");
    }
    Declare(schemas);

    std::atomic<int> missing{0};
    std::vector<std::shared_ptr<FakeAdapter>> adapters;
    // in holds the patterns an adapter declares and reads the concrete names its body looks up.
    // They differ only for the sinks.
    auto add = [&](std::string name, std::vector<std::string> in, std::vector<std::string> reads,
                   std::vector<std::string> out) {
        adapters.push_back(
            Fake(std::move(name), "stress", std::move(in), std::move(out), sumPlusOne(std::move(reads), missing)));
    };
    for (int c = 0; c < kChains; ++c) {
        for (int l = 0; l < kChainLength; ++l) {
            std::vector<std::string> in;
            // The first link of a chain has no predecessor and so no input.
            if (l > 0) in.push_back(chainKey(c, l - 1));
            add(Sprintf("chain-%d-%d", c, l), in, in, {chainKey(c, l)});
        }
    }
    for (int g = 0; g < kGroups; ++g) {
        const std::string root = Sprintf("f.g%d.root", g);
        add(Sprintf("root-%d", g), {}, {}, {root});
        std::vector<std::string> leaves;
        for (int l = 0; l < kLeaves; ++l) {
            leaves.push_back(Sprintf("f.g%d.leaf%d", g, l));
            add(Sprintf("leaf-%d-%d", g, l), {root}, {root}, {leaves.back()});
        }
        // The sink reads the whole group through one wildcard pattern.
        std::vector<std::string> reads = leaves;
        reads.push_back(root);
        add(Sprintf("sink-%d", g), {Sprintf("f.g%d.*", g)}, reads, {Sprintf("s.g%d.sum", g)});
    }
    ASSERT_EQ(adapters.size(), 200u);

    // Accept them in a shuffled order: dependencies do not follow acceptance.
    std::vector<std::shared_ptr<FakeAdapter>> order = adapters;
    // The fixed seed gives the same order on each run with the same standard library, so a failure
    // can be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (const auto& a : order) Accept(a);
    // The stage is enabled only after all adapters are accepted, so producers and readers are
    // queued together whatever their order.
    ASSERT_TRUE(manager->EnableAdaptersForStages({"stress"}));

    auto results = Drain(ExecuteAdapters(*manager));
    // There is one result for each adapter, and an empty one means success.
    EXPECT_EQ(results.size(), 200u);
    for (const auto& r : results) EXPECT_FALSE(r) << r->text();
    EXPECT_EQ(missing.load(), 0);
    for (const auto& a : adapters) {
        EXPECT_EQ(StatusText(a->GetStatus()), "done") << a->GetName();
        EXPECT_EQ(a->runs.load(), 1) << a->GetName();
    }
    // Link 0 writes 1, link 1 writes 2, and the last one, link 9, writes 10.
    for (int c = 0; c < kChains; ++c)
        EXPECT_EQ(manager->Get(nullptr, chainKey(c, kChainLength - 1)).value(), Value(int64_t{kChainLength}));
    // root 1, each leaf 2, sink 8 * 2 + 1 + 1.
    for (int g = 0; g < kGroups; ++g)
        EXPECT_EQ(manager->Get(nullptr, Sprintf("s.g%d.sum", g)).value(), Value(int64_t{2 * kLeaves + 2}));
}

}  // namespace
}  // namespace ostrel::testing
