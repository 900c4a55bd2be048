/*
 * Tells this error apart by its cause: the message varies with keys and adapter, while the one
 * static error attached beneath it is what the check compares against.
 */
#include "manager/required_resources_error.hpp"

#include "util/message.hpp"
#include "util/value.hpp"

namespace ostrel {

namespace {
const Error& kind() {
    static const Error err("required resources not available");
    return err;
}
}  // namespace

Error RequiredResourcesNotAvailableError(const std::string& adapterName, const std::vector<std::string>& keys) {
    return Error(Sprintf("required resources %v not available for adapter %s", Value(keys), adapterName), kind());
}

bool IsRequiredResourcesNotAvailable(const Error& err) { return err.cause() != nullptr && err.cause()->same(kind()); }

}  // namespace ostrel
