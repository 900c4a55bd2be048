/*
 * Turns an item kind into its lowercase word, or an empty string for a value outside the enum.
 */
#include "pkg/item_kind.hpp"

namespace ostrel::pkg {

const char* KindName(ItemKind kind) {
    switch (kind) {
        case ItemKind::Adapter: return "adapter";
        case ItemKind::Tool: return "tool";
        case ItemKind::Workflow: return "workflow";
    }
    return "";
}

}  // namespace ostrel::pkg
