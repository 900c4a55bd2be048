/*
 * Turns KEY=VALUE text, from command-line words or from the process environment, into typed
 * resource values. Both routes meet in SetResourceFromText, which looks the key up in the store's
 * schemas, parses the text as the declared type and hands the result to the manager. They differ
 * before and after that step: command-line words first pass the key and value checks and stop at
 * the first failure, while an environment variable without a schema gets a warning and the loop
 * goes on.
 */
#include "cli/assignments.hpp"

#include <algorithm>

#include "cli/input_checks.hpp"
#include "cli/ostrel.hpp"
#include "log/logger.hpp"
#include "manager/ostrel_manager.hpp"
#include "store/errors.hpp"
#include "store/storage.hpp"
#include "store/type_conversions.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

extern char** environ;

namespace ostrel::cli {

namespace {

constexpr std::string_view kPrefix = "OSTREL_";

// Compares in lower case because environment names are usually upper case: OSTREL_REMOTE_CACHE
// arrives here as "REMOTE.CACHE" and has to match "remote.cache".
bool reservedForPackageManager(const std::string& key) {
    const std::string k = LowerAscii(key);
    return k == "registry.url" || k == "default.version.label" || k == "cache.dir" || k == "remote.cache" ||
           k == "remote.cache.header" || k == "cache.secret";
}

// Treats "_" and "." as the same separator, so "a_b.c" gives a, b, c. The parameter is a copy
// because it is rewritten in place. Empty segments are kept, which keeps positions comparable
// between two names.
std::vector<std::string> segments(std::string ns) {
    std::replace(ns.begin(), ns.end(), '_', '.');
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = ns.find('.', start)) != std::string::npos; start = dot + 1) {
        parts.push_back(ns.substr(start, dot - start));
    }
    // The tail after the last separator; a name without a separator ends up here whole, so the
    // result has at least one segment.
    parts.push_back(ns.substr(start));
    return parts;
}

// The key spelled as its declaration spells it, wildcard segments as the user wrote
// them. The store keeps the spelling a resource is first written with, and
// adapter programs read the data files with exact names.
std::string declaredSpelling(const std::string& key, const std::string& declared) {
    const auto given = segments(key);
    const auto wanted = segments(declared);
    // With different segment counts there is no position-by-position pairing, so the key stays as
    // typed.
    if (given.size() != wanted.size()) return key;
    std::string spelled;
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (i > 0) spelled += '.';
        // With the declaration "ostrel.config.*.errors", the key "OSTREL_CONFIG_Foo_ERRORS"
        // becomes "ostrel.config.Foo.errors".
        spelled += wanted[i] == "*" ? given[i] : wanted[i];
    }
    return spelled;
}

}  // namespace

Status SetResourceFromText(Ostrel& run, const std::string& key, const std::string& value, const std::string& setter) {
    // The store lock must be released before the manager is asked to set the value.
    const auto schemas = run.manager->GetStore()->MatchExpandedSchemas(key);
    if (schemas.empty()) return fail(Errorf(ErrResourceNotFound(), key));
    // Several matching schemas leave no single type to parse the text with, so the key is refused.
    if (schemas.size() > 1) return fail(Sprintf("invalid resource key %s to set", key));
    auto converted = ParseSliceValues(schemas.front()->Type, key, value);
    if (!converted) {
        // The parser quotes the offending text, which must not reach the log for a secret.
        const std::string reason =
            schemas.front()->IsSensitive
                ? Sprintf("%s is not a %s (the value is sensitive and not shown)", key, schemas.front()->Type)
                : converted.error().text();
        return fail(Sprintf("unable to parse value for key %s. Error: %s", key, reason));
    }
    const std::string ns = declaredSpelling(key, schemas.front()->GetNamespace());
    if (auto set = run.manager->Set(setter, ns, *converted); !set) {
        return fail(Sprintf("unable to set resource '%s' for key. Error: %s", key, set.error().text()));
    }
    return {};
}

ExitCode ApplyAssignments(Ostrel& run, const Words& assignments) {
    for (const auto& word : assignments) {
        // Splits at the first "=", so the value may contain more of them: "a.b=c=d" gives the key
        // "a.b" and the value "c=d".
        const auto eq = word.find('=');
        const std::string key = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        Status applied = ValidateKey(key);
        // Each step runs only if the one before succeeded, so `applied` holds the first error when
        // the chain ends.
        if (applied) applied = ValidateValue(value);
        if (applied) applied = SetResourceFromText(run, key, value, kCommandLineSetter);
        if (!applied) {
            log::Error(applied.error());
            // Assignments before the failing one stay set; nothing here undoes them.
            return Exit::BadInput;
        }
    }
    return std::nullopt;
}

std::vector<EnvironmentAssignment> EnvironmentAssignments(const std::vector<std::string>& environment) {
    std::vector<EnvironmentAssignment> found;
    for (const auto& entry : environment) {
        if (!entry.starts_with(kPrefix)) continue;
        const std::string rest = entry.substr(kPrefix.size());
        const auto eq = rest.find('=');
        if (eq == std::string::npos) continue;
        std::string key = rest.substr(0, eq);
        std::replace(key.begin(), key.end(), '_', '.');
        // A key needs two segments or more: OSTREL_JOBS becomes "JOBS" and is skipped, while
        // OSTREL_EXAMPLE_RESOURCE becomes "EXAMPLE.RESOURCE" and is kept.
        if (key.find('.') == std::string::npos || reservedForPackageManager(key)) continue;
        found.push_back({std::move(key), rest.substr(eq + 1)});
    }
    return found;
}

ExitCode ProcessEnvironmentVariables(Ostrel& run) {
    std::vector<std::string> environment;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) environment.emplace_back(*e);
    for (const auto& [key, value] : EnvironmentAssignments(environment)) {
        auto applied = SetResourceFromText(run, key, value, kEnvironmentSetter);
        if (applied) continue;
        // A variable that merely shares the prefix must not stop the run, whereas a declared
        // resource with a value that does not parse does.
        if (is(applied.error(), ErrResourceNotFound())) {
            log::Warn(applied.error().text());
            continue;
        }
        log::Error(applied.error());
        return Exit::BadInput;
    }
    return std::nullopt;
}

}  // namespace ostrel::cli
