// Adapter output is masked with every sensitive value the run holds, from the
// moment it is set, whatever set it.
#pragma once

#include "log/logger.hpp"
#include "store/expanded_resource.hpp"

namespace ostrel {

// Adds the sensitive values among `written` to the masking of adapter output; a
// debug line through `logger` names each resource whose value is too short to mask.
void MaskInAdapterOutput(const log::FieldLogger& logger, const ExpandedResources& written);

}  // namespace ostrel
