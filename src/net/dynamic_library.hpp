// A shared library opened at run time, with its functions resolved by name.
#pragma once

#include <mutex>
#include <optional>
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
        if (!sym) return sym.error();
        out = reinterpret_cast<F*>(*sym);
        return {};
    }

private:
    explicit DynamicLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
    Result<void*> symbol(const char* name) const;

    void* handle_;
    std::string soname_;
};

// The table `Resolve` fills, made on the first call and shared by every later one
// (a failure too is kept: the library is not looked for again).
template <typename Api, Result<Api> (*Resolve)()>
Result<const Api*> LoadOnce() {
    static std::once_flag once;
    static std::optional<Result<Api>> loaded;
    std::call_once(once, [] { loaded.emplace(Resolve()); });
    if (!*loaded) return loaded->error();
    return &loaded->value();
}

}  // namespace ostrel::net
