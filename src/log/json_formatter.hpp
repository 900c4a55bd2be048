// One compact JSON object per entry: its fields plus "level", "msg" and "time",
// keys in ascending byte order; fields named like those keys become "fields.<name>".
#pragma once

#include "log/formatter.hpp"

namespace ostrel::log {

class JSONFormatter final : public Formatter {
public:
    Status Format(const Entry& entry, std::string& out) const override;
    bool SameLayout(const Formatter& other) const override {
        return dynamic_cast<const JSONFormatter*>(&other) != nullptr;
    }
};

}  // namespace ostrel::log
