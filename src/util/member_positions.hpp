// Finding an object's members by name while the object is read, so that of equal
// names the first position can be kept in linear time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel {

// The positions of the members of `Members` (a vector) by name, without a copy of
// the names: `NameOf` gives a member's name. A small object is scanned; from
// kIndexFrom members on an open-addressing table of (hash, position) pairs reads
// the names from the members themselves, so that a look-up touches one slot and,
// on a matching hash, one name. The vector may grow, but only by appending.
template <typename Members, typename NameOf>
class MemberPositions {
public:
    explicit MemberPositions(const Members& members) : members_(&members) {}

    std::optional<size_t> Find(std::string_view name) const {
        if (slots_.empty()) {
            for (size_t i = 0; i < members_->size(); ++i)
                if (NameOf{}((*members_)[i]) == name) return i;
            return std::nullopt;
        }
        const size_t hash = hashOf(name);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask; slots_[i].Taken(); i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.hash == hash && NameOf{}((*members_)[slot.Position()]) == name) return slot.Position();
        }
        return std::nullopt;
    }

    // The member just appended.
    void AddLast() {
        if (!slots_.empty()) {
            insert(hashOf(NameOf{}(members_->back())), members_->size() - 1);
        } else if (members_->size() >= kIndexFrom) {
            for (size_t i = 0; i < members_->size(); ++i) insert(hashOf(NameOf{}((*members_)[i])), i);
        }
    }

private:
    // Below this many members a scan is cheaper than keeping a table.
    static constexpr size_t kIndexFrom = 32;

    // 16 bytes, so that a large table stays small: the position is kept plus one,
    // 0 marks a free slot.
    struct Slot {
        size_t hash = 0;
        size_t positionAndOne = 0;

        bool Taken() const { return positionAndOne != 0; }
        size_t Position() const { return positionAndOne - 1; }
    };

    static size_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }

    void insert(size_t hash, size_t position) {
        // At most half full, so that probe runs stay short.
        if ((used_ + 1) * 2 > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i].Taken()) i = (i + 1) & mask;
        slots_[i] = Slot{hash, position + 1};
        ++used_;
    }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        used_ = 0;
        for (const Slot& slot : old)
            if (slot.Taken()) insert(slot.hash, slot.Position());
    }

    const Members* members_;
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace ostrel
