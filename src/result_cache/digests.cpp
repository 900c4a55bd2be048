/*
 * Computes the SHA-256 based digests of the result cache. FileDigest streams a file through the
 * hasher, TreeDigest builds a text listing from FileDigest results and hashes it with BytesDigest,
 * and HmacSha256Hex makes two BytesDigest passes, using fromHex to get raw bytes back from the
 * hexadecimal results.
 */
#include "result_cache/digests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "net/sha256.hpp"
#include "util/file_system.hpp"

namespace ostrel::result_cache {
namespace {

constexpr size_t kBlockSize = 64;

// Expects lowercase digits, as BytesDigest returns them: "3f" becomes 3 * 16 + 15 = 63. A trailing
// odd digit is ignored.
std::string fromHex(std::string_view hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>((nibble(hex[i]) << 4) | nibble(hex[i + 1])));
    return bytes;
}

}  // namespace

Result<std::string> BytesDigest(std::string_view bytes) { return net::Sha256Hex(bytes); }

Result<std::string> FileDigest(const std::string& path) {
    auto hasher = net::Sha256::Create();
    if (!hasher) return hasher.error();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(OsError("open", path, errno));
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal may interrupt the read before any data arrives; that is no failure, so the read
        // is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return fail(OsError("read", path, err));
        }
        if (n == 0) break;
        hasher->Update(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return hasher->HexDigest();
}

Result<std::string> TreeDigest(const std::string& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(dir, ec), end;
    if (ec) return fail(OsError("open", dir, ec.value()));
    for (; it != end; it.increment(ec)) {
        if (ec) return fail(OsError("read", dir, ec.value()));
        // is_directory follows links, so the second test keeps a link to a directory as an entry
        // of its own. Plain directories are not recorded, so adding an empty one leaves the digest
        // unchanged.
        if (!it->is_directory(ec) || it->is_symlink(ec)) files.push_back(it->path());
    }
    // The iterator promises no order, and the listing must not depend on it.
    std::sort(files.begin(), files.end());
    std::string listing;
    for (const auto& file : files) {
        const std::string path = file.string();
        struct stat st {};
        // lstat looks at the link itself, so a link is recorded by its target text even when that
        // target does not exist.
        if (::lstat(path.c_str(), &st) != 0) return fail(OsError("stat", path, errno));
        std::string digest;
        if (S_ISLNK(st.st_mode)) {
            digest = "link:" + std::filesystem::read_symlink(file, ec).string();
        } else if (S_ISREG(st.st_mode)) {
            auto d = FileDigest(path);
            if (!d) return d.error();
            digest = *d;
        } else {
            // Pipes, sockets and devices are left out; opening a pipe for reading could block.
            continue;
        }
        listing += std::filesystem::relative(file, dir, ec).string();
        // Of the permission bits, just the owner's execute bit counts, so changing 644 to 600
        // keeps the digest and changing it to 755 does not.
        listing += (st.st_mode & S_IXUSR) != 0 ? " x " : " - ";
        listing += digest + "\n";
    }
    return BytesDigest(listing);
}

Result<std::string> HmacSha256Hex(std::string_view key, std::string_view data) {
    std::string block(key);
    // A key of 65 bytes or more is replaced by its 32-byte raw hash, while one of exactly 64 is
    // used as it is. The resize below then pads with zero bytes to a full block.
    if (block.size() > kBlockSize) {
        auto hashed = BytesDigest(block);
        if (!hashed) return hashed.error();
        block = fromHex(*hashed);
    }
    block.resize(kBlockSize, '\0');
    std::string inner = block, outer = block;
    for (size_t i = 0; i < kBlockSize; ++i) {
        inner[i] = static_cast<char>(inner[i] ^ 0x36);
        outer[i] = static_cast<char>(outer[i] ^ 0x5c);
    }
    auto innerDigest = BytesDigest(inner.append(data));
    if (!innerDigest) return innerDigest.error();
    // The outer pass covers the 32 raw bytes of the inner digest, not its 64 hexadecimal
    // characters.
    return BytesDigest(outer + fromHex(*innerDigest));
}

// Uppercase digits are refused, so a digest has a single accepted spelling.
bool IsHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace ostrel::result_cache
