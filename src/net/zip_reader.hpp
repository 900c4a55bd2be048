// Reading zip archives from a file: entry names, recorded attributes, content.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace ostrel::net {

struct ZipEntry {
    uint64_t index = 0;
    std::string name;
    uint8_t opsys = 0;        // system that made the entry (0 MS-DOS, 3 Unix, ...)
    uint32_t attributes = 0;  // external attributes as recorded
    uint64_t size = 0;        // uncompressed size as the central directory declares it
};

using ChunkSink = std::function<Status(std::string_view chunk)>;

class ZipReader {
public:
    static Result<ZipReader> Open(const std::string& path);
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    const std::vector<ZipEntry>& Entries() const { return entries_; }
    // Streams an entry's uncompressed content (its CRC is checked at the end). An
    // entry whose content is longer or shorter than its declared size is refused,
    // and no more than the declared size reaches `sink`.
    Status Read(const ZipEntry& entry, const ChunkSink& sink) const;

private:
    struct Archive;
    explicit ZipReader(std::unique_ptr<Archive> a, std::vector<ZipEntry> entries);
    std::unique_ptr<Archive> archive_;
    std::vector<ZipEntry> entries_;
};

}  // namespace ostrel::net
