// Writes a stored (uncompressed) zip archive with exactly the names, systems and
// attributes given, including entries no archiver would make.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::fuzz {

struct RawZipEntry {
    std::string name;
    // Goes into the high byte of the "version made by" field; 3 means Unix, where the upper 16
    // bits of the attributes hold the file mode.
    uint8_t opsys = 3;
    uint32_t attributes = 0;
    std::string content;
};

// The CRC-32 that zip uses, one table lookup per byte; empty content gives 0.
inline uint32_t crc32(const std::string& data) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // One step per bit, lowest bit first, hence the reflected polynomial and right shifts.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : data) c = table[(c ^ ch) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Makes one pass over the entries, writing each local header with its content to `out` while
// collecting the matching directory record in `central`, which follows after the last entry. Name
// lengths and the entry count land in 16-bit fields, so both must stay below 65536.
inline std::string buildZip(const std::vector<RawZipEntry>& entries) {
    std::string out, central;
    // Zip fields are little-endian: 0x0314 is written as 14 03.
    auto put16 = [](std::string& s, uint32_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto put32 = [&](std::string& s, uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    };
    for (const auto& e : entries) {
        // Taken before the header is appended, since the directory record must point at its first
        // byte.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = crc32(e.content);
        const auto size = static_cast<uint32_t>(e.content.size());
        const auto nameLen = static_cast<uint32_t>(e.name.size());
        put32(out, 0x04034b50);
        for (uint32_t v : {20u, 0u, 0u, 0u, 0x21u}) put16(out, v);  // version, flags, stored, time, date
        put32(out, crc);
        // Compressed and uncompressed size, equal because the content is stored as it is.
        put32(out, size);
        put32(out, size);
        put16(out, nameLen);
        put16(out, 0);
        out += e.name;
        out += e.content;

        put32(central, 0x02014b50);
        // System in the high byte, version 2.0 in the low one: opsys 3 gives 0x0314.
        put16(central, (static_cast<uint32_t>(e.opsys) << 8) | 20);
        for (uint32_t v : {20u, 0u, 0u, 0u, 0x21u}) put16(central, v);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, nameLen);
        for (uint32_t v : {0u, 0u, 0u, 0u}) put16(central, v);  // extra, comment, disk, internal
        put32(central, e.attributes);
        put32(central, offset);
        central += e.name;
    }
    // Must be read before the directory is appended, as the end record states where it begins.
    const auto centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Entries on this disk, then in total; the same in a single-disk archive.
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

}  // namespace ostrel::fuzz
