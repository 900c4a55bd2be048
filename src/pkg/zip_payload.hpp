// Installing a zip payload: fetched into a temporary file in the cache while its
// SHA-256 is computed, verified, unpacked into a temporary directory beside the
// version directory and renamed into place only when complete.
#pragma once

#include <string>

#include "net/zip_reader.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

Status _installZipPayload(const std::string& url, const std::string& targetDir, const std::string& digest);

// Unpacks one entry below `targetDir`; names, links and paths that would reach
// outside it are refused.
Status _handleZipEntry(const net::ZipReader& zip, const net::ZipEntry& entry, const std::string& targetDir);

}  // namespace ostrel::pkg
