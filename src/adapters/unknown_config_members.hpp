// Warnings, under the adapter's name, for members of its "config" that its
// adapter type does not read (they are ignored, as before).
#pragma once

#include <span>
#include <string_view>

#include "store/adapters.hpp"

namespace ostrel::adapters {

// The members one adapter type reads; `inner` are those of its object member `nested`.
struct KnownConfigMembers {
    std::span<const std::string_view> top;
    std::string_view nested{};
    std::span<const std::string_view> inner{};
};

void WarnUnknownConfigMembers(const AdapterConfig& config, const KnownConfigMembers& known);

}  // namespace ostrel::adapters
