#include "log/secret_mask.hpp"

#include <vector>

#include "log/secret_forms.hpp"

namespace ostrel::log {

bool SecretMask::Add(const Value& value) {
    SecretForms forms = SecretFormsOf(value);
    std::lock_guard lock(mu_);
    bool added = false;
    for (auto& text : forms.texts) added |= texts_.insert(std::move(text)).second;
    if (added) {
        matcher_ = std::make_shared<const SecretMatcher>(std::vector<std::string>(texts_.begin(), texts_.end()));
        version_.fetch_add(1, std::memory_order_acq_rel);
    }
    return !forms.too_short;
}

std::shared_ptr<const SecretMatcher> SecretMask::Matcher() const {
    std::lock_guard lock(mu_);
    return matcher_;
}

SecretMask& RunSecrets() {
    static SecretMask* secrets = new SecretMask();  // never destroyed: adapters may relay during exit
    return *secrets;
}

}  // namespace ostrel::log
