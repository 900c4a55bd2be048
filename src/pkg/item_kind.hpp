// The three kinds of item the cache holds, and the words registries and messages use for them.
#pragma once

#include <array>
#include <string>

namespace ostrel::pkg {

enum class ItemKind { Adapter, Tool, Workflow };

// In the order registries are refreshed.
inline constexpr std::array<ItemKind, 3> kItemKinds = {ItemKind::Adapter, ItemKind::Tool, ItemKind::Workflow};

// "adapter", "tool", "workflow".
const char* KindName(ItemKind kind);

// Whether a missing registry file or payload is fetched, or its absence reported.
enum class Fetch { CachedOnly, IfMissing };

}  // namespace ostrel::pkg
