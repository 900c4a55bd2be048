// The sensitive values a run holds, as what adapter output is masked with. The
// resource manager adds each sensitive value when it is set; the relay and the
// capture files look at the set once per line or chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "log/secret_matcher.hpp"
#include "util/value.hpp"

namespace ostrel::log {

class SecretMask {
public:
    // Masks the forms of `value` (SecretFormsOf) from now on; false when some
    // part of the value is too short to be masked.
    bool Add(const Value& value);

    // Changes so far: 0 while there is nothing to mask. Seeing a new number
    // means matcher() has changed.
    uint64_t Version() const { return version_.load(std::memory_order_acquire); }
    // Null while there is nothing to mask.
    std::shared_ptr<const SecretMatcher> Matcher() const;

private:
    mutable std::mutex mu_;
    std::set<std::string> texts_;
    std::shared_ptr<const SecretMatcher> matcher_;
    std::atomic<uint64_t> version_{0};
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
        uint64_t version = mask_->Version();
        if (version != seen_) {
            matcher_ = mask_->Matcher();
            seen_ = version;
        }
        return matcher_.get();
    }

private:
    const SecretMask* mask_;
    uint64_t seen_ = 0;
    std::shared_ptr<const SecretMatcher> matcher_;
};

}  // namespace ostrel::log
