/*
 * Collects the spellings of secrets and builds a matcher from them only when one is asked for. Add
 * files new texts and raises the version; Latest compares that number with the published matcher's
 * and rebuilds when it lags. Adding takes mu_ briefly, while buildMu_ keeps builds to one at a
 * time and publishMu_ covers the pointer swap.
 */
#include "log/secret_mask.hpp"

#include <vector>

#include "log/secret_forms.hpp"

namespace ostrel::log {

bool SecretMask::Add(const Value& value) {
    SecretForms forms = SecretFormsOf(value);
    std::shared_ptr<const Listener> listener;
    std::vector<std::string> told;
    bool added = false;
    {
        std::lock_guard lock(mu_);
        listener = listener_;
        // known_ holds views into the strings of texts_, so these must not move: appending to a
        // deque's end leaves its elements in place, where a growing vector would relocate them.
        for (auto& text : forms.texts) {
            // One look-up: kept, and dropped again when it was known.
            if (known_.insert(texts_.emplace_back(std::move(text))).second) {
                added = true;
                if (listener != nullptr) told.push_back(texts_.back());
            } else {
                texts_.pop_back();
            }
        }
        if (added) version_.fetch_add(1, std::memory_order_acq_rel);
    }
    if (!told.empty()) (*listener)(told);
    return !forms.too_short;
}

void SecretMask::Announce(Listener listener) {
    auto shared = std::make_shared<const Listener>(std::move(listener));
    std::vector<std::string> held;
    {
        std::lock_guard lock(mu_);
        listener_ = shared;
        // Copied under the same lock that installs the listener, so a concurrent Add lands either
        // in this list or in a later call, not in neither.
        held.assign(texts_.begin(), texts_.end());
    }
    if (!held.empty()) (*shared)(held);
}

std::shared_ptr<const SecretMask::Published> SecretMask::published() const {
    std::lock_guard lock(publishMu_);
    return published_;
}

SecretMask::Published SecretMask::Latest() const {
    std::shared_ptr<const Published> current = published();
    const uint64_t wanted = Version();
    if (wanted == 0) return {};
    if (current != nullptr && current->version >= wanted) return *current;

    std::lock_guard build(buildMu_);
    // Another reader may have built it meanwhile.
    current = published();
    if (current != nullptr && current->version >= wanted) return *current;
    std::vector<std::string_view> texts;
    uint64_t version = 0;
    {
        std::lock_guard lock(mu_);
        texts.assign(texts_.begin(), texts_.end());
        // Read under mu_, where Add raises it, so the number matches exactly the texts copied.
        version = version_.load(std::memory_order_relaxed);
    }
    auto next =
        std::make_shared<const Published>(Published{std::make_shared<const SecretMatcher>(std::move(texts)), version});
    {
        std::lock_guard lock(publishMu_);
        published_ = next;
    }
    return *next;
}

SecretMask& RunSecrets() {
    static SecretMask* secrets = new SecretMask();  // never destroyed: adapters may relay during exit
    return *secrets;
}

}  // namespace ostrel::log
