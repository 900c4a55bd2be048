// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ostrel::testing {

// Owns a uniquely named directory from construction to destruction, with helpers that write and
// read whole files in binary mode. OSTREL_TEST_TMP chooses the parent directory when it is set and
// not empty; otherwise the system's temporary directory is used.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("OSTREL_TEST_TMP");
        std::filesystem::path root = base != nullptr && *base != '\0' ? base : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(root);
        std::string pattern = (root / "t-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // With an error code remove_all reports failure without throwing a filesystem error, so a
        // failed removal is ignored here.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Two copies would own the same directory, and the first one destroyed would delete it under
    // the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

private:
    std::filesystem::path path_;
};

// Creates missing parent directories and replaces an existing file.
inline void WriteFile(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so a test that must tell the two apart
// has to check existence.
inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace ostrel::testing
