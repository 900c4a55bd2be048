// The key of an adapter's cached result: SHA-256 over a canonical, versioned
// description of everything its run depends on.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace ostrel::result_cache {

struct KeyInputs {
    std::string adapterId, adapterVersion;
    std::vector<std::string> command;  // without the data file argument
    std::string programDigest;
    std::string payloadDigest;  // empty when the adapter does not come from the package cache
    // "sha256:<hex>" of the data file, or "hmac-sha256:<hex>" when it holds sensitive values.
    std::string dataFileDigest;
    std::vector<std::pair<std::string, std::string>> files;  // relative path and digest, sorted
    // Name and "sha256:<hex>" of the value ("unset" when it is not set), in declared order.
    std::vector<std::pair<std::string, std::string>> env;
    std::string os, arch;
};

// One line per fact, each value as a JSON string; it holds digests, never a value
// of the data file or of the environment.
std::string DescribeKey(const KeyInputs& inputs);

// SHA-256 of the description, in hexadecimal.
Result<std::string> ActionKey(const std::string& description);

}  // namespace ostrel::result_cache
