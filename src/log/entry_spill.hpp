// The entries of one adapter waiting for its turn on the console: kept in memory
// up to a budget, the rest in an unlinked temporary file, so memory stays flat
// however much a waiting adapter prints.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "log/entry.hpp"

namespace ostrel::log {

class EntrySpill {
public:
    explicit EntrySpill(size_t memoryBudget = kDefaultBudget) : budget_(memoryBudget) {}
    EntrySpill(EntrySpill&&) = delete;
    EntrySpill& operator=(EntrySpill&&) = delete;
    EntrySpill(const EntrySpill&) = delete;
    EntrySpill& operator=(const EntrySpill&) = delete;
    ~EntrySpill();

    static constexpr size_t kDefaultBudget = size_t{4} << 20;

    void Push(const Entry& entry);
    bool empty() const { return memory_.empty() && spilled_ == 0 && tail_.empty(); }
    // Every entry in the order pushed, then nothing is held any more.
    void Drain(const std::function<void(const Entry&)>& write);

private:
    bool spill(const Entry& entry);

    size_t budget_;
    size_t held_ = 0;  // the bytes memory_ holds, roughly
    std::vector<Entry> memory_;
    std::FILE* file_ = nullptr;
    size_t spilled_ = 0;       // entries in file_
    bool broken_ = false;      // file_ could not be made or written: no more records go there
    std::vector<Entry> tail_;  // pushed after that, in memory
    std::string record_;
};

}  // namespace ostrel::log
