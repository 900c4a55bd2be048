/*
 * Collects what a run depends on and reduces it to the KeyInputs that describe its key.
 * GatherKeyInputs resolves the program through ResolveProgram, digests program, installed payload,
 * data file, matched files and environment values, and stops at the first failure, so no partial
 * set of inputs is returned.
 */
#include "result_cache/key_facts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "result_cache/digests.hpp"
#include "result_cache/file_globs.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"

namespace ostrel::result_cache {
namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // Directories can pass the X_OK test too, hence the check for a regular file. stat follows
    // links, so a link to a program qualifies.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The command with the install directory put back as "${ADAPTER_PATH}", so that
// machines with their cache directories in different places share keys.
std::vector<std::string> portableCommand(const KeyContext& c, const std::string& installDir) {
    std::vector<std::string> command = c.command;
    if (installDir.empty()) return command;
    for (auto& arg : command) {
        // Replaces the first occurrence in an argument: with the install directory
        // /c/adapters/x/versions/1, "/c/adapters/x/versions/1/run" becomes "${ADAPTER_PATH}/run".
        if (auto at = arg.find(installDir); at != std::string::npos)
            arg.replace(at, installDir.size(), "${ADAPTER_PATH}");
    }
    return command;
}

}  // namespace

std::string WorkingDirectory() {
    auto dir = AbsolutePath(".");
    return dir ? *dir : std::string(".");
}

Result<std::string> ResolveProgram(const std::string& word, const std::string& root) {
    // A word with a slash bypasses PATH, and a relative one is taken from `root` rather than from
    // the process's working directory.
    if (word.find('/') != std::string::npos) {
        std::string path = word.front() == '/' ? word : JoinPath(root, word);
        if (isExecutableFile(path)) return path;
        return fail(Sprintf("program %q is not an executable file", word));
    }
    const char* searchPath = std::getenv("PATH");
    // An unset PATH is handled like an empty one: the loop runs once with an empty entry, which
    // stands for the current directory.
    std::string_view dirs = searchPath != nullptr ? searchPath : "";
    while (true) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty entry means ".", so "/bin::/usr/bin" tries /bin, then ".", then /usr/bin.
        std::string path = JoinPath(dir.empty() ? "." : dir, word);
        if (isExecutableFile(path)) return path;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return fail(Sprintf("program %q is not on the search path", word));
}

// `c.command` must hold at least one word and `c.declaration` must be set, as both are used
// without a check.
Result<KeyInputs> GatherKeyInputs(const KeyContext& c) {
    KeyInputs in;
    in.adapterId = c.adapterId;
    in.adapterVersion = c.adapterVersion;
    std::string installDir;
    // Without an adapter id the directory stays empty, which turns off both the substitution in
    // the command and the payload digest.
    if (!c.adapterId.empty()) installDir = JoinPath(c.cacheDir, "adapters", c.adapterId, "versions", c.adapterVersion);
    in.command = portableCommand(c, installDir);

    // Uses the original command, because the portable one may hold the placeholder instead of a
    // real path.
    auto program = ResolveProgram(c.command.front(), c.root);
    if (!program) return program.error();
    auto programDigest = FileDigest(*program);
    if (!programDigest) return programDigest.error();
    in.programDigest = "sha256:" + *programDigest;
    if (!installDir.empty()) {
        auto payload = TreeDigest(installDir);
        if (!payload) return payload.error();
        in.payloadDigest = "sha256:" + *payload;
    }

    if (!c.dataFileBytes) {
        // With no bytes at hand a fixed marker takes the digest's place, so the key inputs can
        // still be gathered.
        in.dataFileDigest = std::string(kDataNotYetWritten);
    } else if (c.sensitiveKey.empty()) {
        auto digest = BytesDigest(*c.dataFileBytes);
        if (!digest) return digest.error();
        in.dataFileDigest = "sha256:" + *digest;
    } else {
        auto digest = HmacSha256Hex(c.sensitiveKey, *c.dataFileBytes);
        if (!digest) return digest.error();
        // The separate prefix keeps a keyed digest from being taken for a plain one.
        in.dataFileDigest = "hmac-sha256:" + *digest;
    }

    auto files = MatchFiles(c.declaration->files, c.root);
    if (!files) return files.error();
    // The paths arrive sorted and without duplicates, so reordering the globs does not change the
    // key.
    for (const auto& rel : *files) {
        auto digest = FileDigest(JoinPath(c.root, rel));
        if (!digest) return digest.error();
        in.files.emplace_back(rel, "sha256:" + *digest);
    }
    for (const auto& name : c.declaration->env) {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            // Differs from an empty value, which is digested below and gets the "sha256:" prefix.
            in.env.emplace_back(name, "unset");
            continue;
        }
        auto digest = BytesDigest(value);
        if (!digest) return digest.error();
        in.env.emplace_back(name, "sha256:" + *digest);
    }
    in.os = c.os;
    in.arch = c.arch;
    return in;
}

}  // namespace ostrel::result_cache
