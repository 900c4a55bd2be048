/*
 * Tells AddSchema whether a repeated declaration matches the stored one.
 */
#include "store/schema.hpp"

namespace ostrel {

bool Schema::EqualTo(const Schema& other) const {
    return Type == other.Type && Description == other.Description && IsSensitive == other.IsSensitive;
}

}  // namespace ostrel
