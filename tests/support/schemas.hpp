// Declarations for tests, built from the facts a test cares about.
#pragma once

#include <string>
#include <utility>

#include "store/schema.hpp"

namespace ostrel::testing {

inline Schema Decl(std::string type, bool sensitive = false, std::string description = "") {
    Schema s;
    s.Type = std::move(type);
    s.IsSensitive = sensitive;
    s.Description = std::move(description);
    return s;
}

}  // namespace ostrel::testing
