// A shared library opened at run time, with its functions resolved by name.
#pragma once

#include <string>

#include "util/error.hpp"

namespace ostrel::net {

class DynamicLibrary {
public:
    // Opens `soname` (RTLD_NOW | RTLD_LOCAL); the library stays loaded for the process.
    static Result<DynamicLibrary> Open(const std::string& soname);

    // Resolves `name` as a function of type F.
    template <typename F>
    Status Resolve(const char* name, F*& out) const {
        auto sym = symbol(name);
        if (!sym) return fail(sym.error());
        out = reinterpret_cast<F*>(*sym);
        return {};
    }

private:
    explicit DynamicLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
    Result<void*> symbol(const char* name) const;

    void* handle_;
    std::string soname_;
};

}  // namespace ostrel::net
