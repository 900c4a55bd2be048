/*
 * Ties adapter type names to the functions that build them; both executable type names share
 * RegisterFunc.
 */
#include "adapters/registration.hpp"

#include "adapters/configured_executable.hpp"
#include "adapters/default_adapter.hpp"
#include "store/adapters.hpp"

namespace ostrel::adapters {

void RegisterAdapterTypes() {
    RegisterAdapter("json", RegisterFunc);
    RegisterAdapter("configuredexecutable", RegisterFunc);
    RegisterAdapter("default", DefaultAdapterRegister);
}

}  // namespace ostrel::adapters
