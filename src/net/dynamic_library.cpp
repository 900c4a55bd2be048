/*
 * Wraps dlopen and dlsym, turning a null result into an error that names the library.
 */
#include "net/dynamic_library.hpp"

#include <dlfcn.h>

#include "util/message.hpp"

namespace ostrel::net {

Result<DynamicLibrary> DynamicLibrary::Open(const std::string& soname) {
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return fail(Sprintf("cannot load %s: %s", soname, why ? why : "unknown error"));
    }
    // Nothing here calls dlclose, so function pointers resolved through this object stay valid
    // after it is gone.
    return DynamicLibrary(handle, soname);
}

Result<void*> DynamicLibrary::symbol(const char* name) const {
    dlerror();
    void* sym = dlsym(handle_, name);
    if (sym == nullptr) return fail(Sprintf("cannot resolve %s in %s", name, soname_));
    return sym;
}

}  // namespace ostrel::net
