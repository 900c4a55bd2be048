/*
 * Passes each sensitive value that is set to the run's secret mask; when the mask refuses one,
 * only its namespace is logged, never the value.
 */
#include "manager/sensitive_output.hpp"

#include "log/secret_mask.hpp"

namespace ostrel {

void MaskInAdapterOutput(const log::FieldLogger& logger, const ExpandedResources& written) {
    for (const auto& resource : written) {
        if (!resource->IsSensitive() || !resource->IsSet()) continue;
        if (!log::RunSecrets().Add(resource->GetValue()))
            logger.Debug("Value of resource '%v' is too short to be masked in adapter output",
                         resource->GetNamespace());
    }
}

}  // namespace ostrel
