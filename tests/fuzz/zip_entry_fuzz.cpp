// Archives from downloaded payloads, unpacked into a scratch directory: whatever
// the names, modes and link targets, nothing may land outside the target
// directory, no link of an accepted archive may lead out of it (through any
// other link) and no set-id bit survives.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/zip_reader.hpp"
#include "pkg/zip_payload.hpp"
#include "scratch_dir.hpp"
#include "zip_writer.hpp"

namespace fs = std::filesystem;

namespace {

// Unix regular file, directory and link modes, MS-DOS attributes, and anything at all.
uint32_t attributesFor(FuzzedDataProvider& in, uint8_t opsys) {
    static const uint32_t kUnixModes[] = {0100644, 0100755, 0104755, 0106777, 040755, 040000, 0120777, 0};
    if (opsys == 0) return in.ConsumeIntegralInRange<uint32_t>(0, 0x3F);
    if (in.ConsumeBool()) return in.PickValueInArray(kUnixModes) << 16;
    return in.ConsumeIntegral<uint32_t>();
}

std::vector<ostrel::fuzz::RawZipEntry> entriesFrom(FuzzedDataProvider& in) {
    static const uint8_t kSystems[] = {0, 3, 19, 11};
    std::vector<ostrel::fuzz::RawZipEntry> entries;
    while (entries.size() < 8 && in.remaining_bytes() > 0) {
        ostrel::fuzz::RawZipEntry e;
        e.name = in.ConsumeRandomLengthString(96);
        e.opsys = in.PickValueInArray(kSystems);
        e.attributes = attributesFor(in, e.opsys);
        e.content = in.ConsumeRandomLengthString(96);
        entries.push_back(std::move(e));
    }
    return entries;
}

bool inside(const fs::path& p, const fs::path& root) {
    auto rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

// Everything below `target`: no set-id bits, and links resolve inside it.
void checkTree(const fs::path& target) {
    const fs::path root = fs::canonical(target);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(target, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0) continue;
        if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) std::abort();
        if (!S_ISLNK(st.st_mode)) continue;
        std::error_code lec;
        fs::path resolved = fs::weakly_canonical(it->path(), lec);
        if (!lec && !inside(resolved, root)) std::abort();
    }
}

// The levels above the target hold nothing but the way down to it.
void checkAbove(const fs::path& target, const fs::path& top) {
    for (fs::path dir = target; dir != top; dir = dir.parent_path()) {
        for (const auto& e : fs::directory_iterator(dir.parent_path())) {
            if (e.path() != dir && e.path().filename() != "archive.zip") std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ostrel::fuzz::ScratchDir scratch;
    static const fs::path top = scratch.path();
    static const fs::path target = top / "a" / "b" / "c" / "target";
    static const std::string archive = scratch.file("archive.zip");

    // An input that is a zip archive itself (the seeds of known attacks) is unpacked as it is.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    FuzzedDataProvider in(data, size);
    scratch.write(archive, raw.starts_with("PK\x03\x04") ? raw : ostrel::fuzz::buildZip(entriesFrom(in)));
    auto zip = ostrel::net::ZipReader::Open(archive);
    if (!zip) return 0;

    fs::create_directories(target);
    // A refused archive is removed whole by the installer; an accepted one must be sound.
    if (ostrel::pkg::UnpackZipArchive(*zip, target.string())) checkTree(target);
    checkAbove(target, top);
    fs::remove_all(top / "a");
    return 0;
}
