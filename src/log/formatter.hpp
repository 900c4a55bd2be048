// Turns an entry into the bytes of one line.
#pragma once

#include <string>

#include "log/entry.hpp"
#include "util/error.hpp"

namespace ostrel::log {

class Formatter {
public:
    virtual ~Formatter() = default;
    // Appends the line to `out`.
    virtual Status Format(const Entry& entry, std::string& out) const = 0;
    // Whether `other` makes the same bytes of every entry.
    virtual bool SameLayout(const Formatter& other) const = 0;
};

}  // namespace ostrel::log
