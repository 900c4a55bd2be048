// Installing a zip payload: fetched into a temporary file in the cache while its
// SHA-256 is computed, verified, checked to fit, unpacked into a temporary
// directory beside the version directory and renamed into place only when complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/zip_reader.hpp"
#include "pkg/fetcher.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

// `limit`: the most bytes the payload, and what it unpacks to, may take; a
// download is stopped once it passes that or the space free in the cache.
Status InstallZipPayload(Fetcher& fetcher, const std::string& url, const std::string& targetDir,
                         const std::string& digest, uint64_t limit);

// Refuses an archive from `url` whose declared sizes add up to more than `limit`
// or than the space free for unprivileged use in `dir`.
Status CheckRoomToUnpack(const std::vector<net::ZipEntry>& entries, const std::string& url, const std::string& dir,
                         uint64_t limit);

// Unpacks every entry below `dir`, then checks the finished tree: a link whose
// target, followed through every link of the archive, leaves `dir` is refused.
// Files and directories are synced to disk before it returns.
Status UnpackZipArchive(const net::ZipReader& zip, const std::string& dir);

// Unpacks one entry below `targetDir`; names, links and paths that would reach
// outside it are refused, and so is content that differs from the declared size.
Status UnpackZipEntry(const net::ZipReader& zip, const net::ZipEntry& entry, const std::string& targetDir);

}  // namespace ostrel::pkg
