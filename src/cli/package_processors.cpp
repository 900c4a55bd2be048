/*
 * Carries out --uninstall, --list and --register through the package manager. Each processor
 * checks its words first, logs what is wrong and returns OptionFailed at the first problem. Unlike
 * the queued options, they return a definite Exit in every case, success included.
 */
#include "cli/package_processors.hpp"

#include <cstdio>

#include "cli/input_checks.hpp"
#include "log/logger.hpp"
#include "pkg/package_manager.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel::cli {

namespace {

// Keeps empty parts and returns at least one: "flow" gives one part, "flow@" gives "flow" and "",
// and "a@@b" gives three. UninstallProcessor relies on this when it reads parts[0] and counts the
// parts.
std::vector<std::string> splitAt(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

Exit UninstallProcessor(Ostrel&, const Words& words) {
    if (words.size() != 1) {
        log::Error("--uninstall must be followed by an argument with the format as <name>[@<version>]");
        return Exit::OptionFailed;
    }
    // Only the registries' presence matters here; uninstall reports what is missing.
    (void)pkg::Packages().registries.Load();
    const std::string& word = words[0];
    if (OnlySpecialCharacters(word)) {
        log::Error("Bad input: input should not contain only special characters");
        return Exit::OptionFailed;
    }
    const auto parts = splitAt(word, '@');
    std::string version;
    if (parts.size() >= 2) {
        version = parts[1];
        // "flow@" fails for its empty version and "flow@1@2" for its third part. A word without
        // "@" skips this block and leaves the version empty.
        if (version.empty() || parts.size() > 2) {
            log::Error("Invalid version");
            return Exit::OptionFailed;
        }
    }
    const std::string& name = parts[0];
    // Catches words such as "@1", whose version passed the check above.
    if (name.empty()) {
        log::Error("Bad input: workflow name should not be empty");
        return Exit::OptionFailed;
    }
    if (auto removed = pkg::Packages().remover.Uninstall(name, version); !removed) {
        log::Error(removed.error());
        return Exit::OptionFailed;
    }
    // The text begins with its own space and the format below has none before %s, so the message
    // reads correctly with and without a version.
    const std::string versionPart = version.empty() ? std::string() : Sprintf(" %q version of", version);
    log::Info("Successfully uninstalled%s the workflow %q", versionPart, name);
    return Exit::Success;
}

// Takes no word or one; the list is passed on as it is, so an empty one reaches List too.
Exit ListProcessor(Ostrel&, const Words& words) {
    if (words.size() > 1) {
        log::Error("Bad input");
        std::fputs("\nUsage:\nostrel-cli --list [<name>]\n", stdout);
        std::fflush(stdout);
        return Exit::OptionFailed;
    }
    if (words.size() == 1 && OnlySpecialCharacters(words[0])) {
        log::Error("Bad input: input should not contain only special characters");
        return Exit::OptionFailed;
    }
    if (auto listed = pkg::Packages().listing.List(words); !listed) {
        log::Error(listed.error());
        return Exit::OptionFailed;
    }
    return Exit::Success;
}

// Registers the words in order and stops at the first failure, without undoing the earlier ones.
// With no words the loop does nothing, and the registries are just loaded and refreshed.
Exit RegistryProcessor(Ostrel&, const Words& words) {
    for (const auto& word : words) {
        const std::string url(TrimSpace(word));
        if (url.empty()) {
            log::Error("--register must be followed by a valid url");
            return Exit::OptionFailed;
        }
        if (auto fetched = pkg::Packages().registries.Register(url); !fetched) {
            log::Error("Failed to download registry file: %s", fetched.error().text());
            return Exit::OptionFailed;
        }
        log::Info("Successfully downloaded registry file from %s", word);
    }
    // Loaded once, after the whole loop, so that files just registered are included.
    if (auto loaded = pkg::Packages().registries.Load(); !loaded) {
        log::Error("Unable to load registry files: %s", loaded.error().text());
        return Exit::OptionFailed;
    }
    if (auto refreshed = pkg::Packages().registries.Refresh(); !refreshed) {
        log::Error("Unable to load registry files: %s", refreshed.error().text());
        return Exit::OptionFailed;
    }
    return Exit::Success;
}

}  // namespace ostrel::cli
