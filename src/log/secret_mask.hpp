// The sensitive values a run holds, as what adapter output is masked with. The
// resource manager adds each sensitive value when it is set; the relay and the
// capture files look at the set once per line or chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "log/secret_matcher.hpp"
#include "util/value.hpp"

namespace ostrel::log {

class SecretMask {
public:
    // A matcher and the number of changes it covers.
    struct Published {
        std::shared_ptr<const SecretMatcher> matcher;
        uint64_t version = 0;
    };

    // Masks the forms of `value` (SecretFormsOf) from now on; false when some
    // part of the value is too short to be masked. Adding only records the
    // texts: the matcher is built when it is next needed, so values added one
    // by one cost one build for all that came before a look.
    bool Add(const Value& value);

    // Changes so far: 0 while there is nothing to mask. Seeing a new number
    // means Matcher() has changed.
    uint64_t Version() const { return version_.load(std::memory_order_acquire); }
    // Null while there is nothing to mask.
    std::shared_ptr<const SecretMatcher> Matcher() const { return Latest().matcher; }
    // A matcher covering every change made before the call. It is built outside
    // the lock that adding takes, by one thread at a time, and published whole.
    Published Latest() const;

    using Listener = std::function<void(const std::vector<std::string>& texts)>;
    // Calls `listener` with every text masked now, and from then on with the new
    // texts of each Add before it returns (a CI runner is told them that way).
    void Announce(Listener listener);

private:
    std::shared_ptr<const Published> published() const;

    mutable std::mutex mu_;          // guards texts_ and known_
    std::deque<std::string> texts_;  // never shrinks: the matcher's build reads it by view
    std::unordered_set<std::string_view> known_;
    std::atomic<uint64_t> version_{0};
    std::shared_ptr<const Listener> listener_;  // guarded by mu_

    mutable std::mutex buildMu_;
    // Swapped whole under its own lock, held only to copy the pointer; readers
    // come here only when Version() has moved.
    mutable std::mutex publishMu_;
    mutable std::shared_ptr<const Published> published_;
};

// The run's set, fed by the resource manager.
SecretMask& RunSecrets();

// One reader's copy of the matcher, renewed when the set has changed; while it
// has not, a look costs one atomic load. Not for several threads at once.
class SecretView {
public:
    explicit SecretView(const SecretMask& mask) : mask_(&mask) {}
    // Null: nothing to mask.
    const SecretMatcher* Current() {
        if (mask_->Version() != seen_) {
            SecretMask::Published latest = mask_->Latest();
            matcher_ = std::move(latest.matcher);
            seen_ = latest.version;
        }
        return matcher_.get();
    }

private:
    const SecretMask* mask_;
    uint64_t seen_ = 0;
    std::shared_ptr<const SecretMatcher> matcher_;
};

}  // namespace ostrel::log
