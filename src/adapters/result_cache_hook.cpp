/*
 * Lets an adapter's recorded result stand in for running its program. Prepare decides eligibility
 * while the private store is at hand, Restore computes the key and tries to put a recorded result
 * back, and Keep stores a fresh result under that same key. The order matters: Keep does nothing
 * unless Restore has left a key, and the key must be taken from the data file before the program
 * changes it. A problem along the way is logged and leads to an ordinary run or to nothing being
 * stored.
 */
#include "adapters/result_cache_hook.hpp"

#include <cstdio>

#include "log/adapter_relay.hpp"
#include "log/logger.hpp"
#include "log/secret_mask.hpp"
#include "result_cache/cache_outcomes.hpp"
#include "result_cache/output_files.hpp"
#include "result_cache/settings.hpp"
#include "result_cache/tiered_cache.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"

namespace ostrel::adapters {
namespace {

void notCached(const std::string& name, std::string_view why) {
    log::Sub(name).Debug("Adapter '%s' is not cached: %s", name, why);
}

// The first resource among `patterns` that holds a sensitive value, or "".
std::string sensitiveInput(Storage& store, const std::vector<std::string>& patterns) {
    for (const auto& resource : store.MatchResourcesBySchemaPatterns(patterns))
        if (resource->IsSensitive()) return resource->GetNamespace();
    return {};
}

// Goes by the schemas of the output patterns, because the program that produces the resources has
// not run yet when Prepare asks.
std::string sensitiveOutput(Storage& store, const std::vector<std::string>& patterns) {
    for (const auto& pattern : patterns)
        for (const auto& schema : store.MatchExpandedSchemas(pattern))
            if (schema->IsSensitive) return schema->GetNamespace();
    return {};
}

bool holdsSecret(std::string_view bytes) {
    auto matcher = log::RunSecrets().Matcher();
    return matcher && !matcher->Find(bytes).empty();
}

// A capture file without the header line it begins with.
std::string recordedOutput(const std::string& path) {
    auto text = ReadWholeFile(path);
    // An unreadable capture file is recorded as no output and does not keep the result from being
    // stored.
    if (!text) return {};
    auto newline = text->find('\n');
    // "header\nabc\n" gives "abc\n"; a file without a newline holds at most the header and gives
    // "".
    return newline == std::string::npos ? std::string() : text->substr(newline + 1);
}

// Recorded text passes through an adapter log handler that is given this run's secrets, not
// straight to the log.
void replay(const std::string& name, const std::string& text, bool fromError) {
    if (text.empty()) return;
    auto writer = log::NewLoggerWriter(log::NewAdapterLogHandler(name, fromError, log::RunSecrets(), "(cached) "));
    writer->Write(text);
    writer->Flush();
}

}  // namespace

ResultCacheHook ResultCacheHook::Prepare(State& state, Adapter& adapter, const ProgramRun& run, Storage& store,
                                         const std::vector<std::string>& inputs) {
    ResultCacheHook hook;
    // An adapter without a declaration gets a hook that is not eligible, so Restore returns false
    // at once and Keep finds no key.
    if (!run.cache) return hook;
    const auto& settings = result_cache::Settings();
    if (settings.mode == result_cache::CacheMode::Off) {
        notCached(run.name, "the cache mode is off");
        return hook;
    }
    // A sensitive input does not rule out caching yet; computeKey decides that from the
    // declaration and the configured secret.
    hook.sensitiveInput_ = sensitiveInput(store, inputs);
    if (auto sensitive = sensitiveOutput(store, run.outputs); !sensitive.empty()) {
        // This turns off storing only. The hook still becomes eligible below, so a lookup takes
        // place.
        hook.storable_ = false;
        notCached(run.name,
                  Sprintf("its results are not stored, since it produces the sensitive resource %s", sensitive));
    }
    hook.eligible_ = true;
    hook.context_.adapterId = adapter.AsAdapterConfig().Id;
    hook.context_.adapterVersion = adapter.AsAdapterConfig().Version;
    hook.context_.command = run.command;
    // This points into `run` and copies nothing, so `run` must stay alive and unchanged until the
    // key has been gathered.
    hook.context_.declaration = &*run.cache;
    hook.context_.cacheDir = state.CacheDir();
    hook.context_.root = result_cache::WorkingDirectory();
    hook.context_.os = state.OSType();
    hook.context_.arch = state.OSArch();
    return hook;
}

// Sets key_ only when every step succeeds, and Keep relies on that: a refusal here also means that
// nothing is stored after the run.
bool ResultCacheHook::computeKey(const ProgramRun& run, const std::string& dataFile) {
    auto bytes = ReadWholeFile(dataFile);
    if (!bytes) {
        notCached(run.name, bytes.error().text());
        return false;
    }
    // A sensitive field of a custom type shows only as a secret in the bytes.
    if (sensitiveInput_.empty() && holdsSecret(*bytes)) sensitiveInput_ = "value";
    // Sensitive input needs two things to go on: a declaration that asks for hashing, and a secret
    // to do it with. If either is missing, the adapter runs uncached.
    if (!sensitiveInput_.empty()) {
        const auto& settings = result_cache::Settings();
        const std::string what =
            sensitiveInput_ == "value" ? std::string("a sensitive value") : "the sensitive resource " + sensitiveInput_;
        if (!run.cache->hashSensitive) {
            notCached(run.name,
                      Sprintf("it reads %s and its \"cache\" member does not say \"sensitive\": \"hash\"", what));
            return false;
        }
        if (settings.secret.empty()) {
            notCached(run.name, Sprintf("it reads %s and OSTREL_CACHE_SECRET is not set", what));
            return false;
        }
        // Set for sensitive input only; otherwise the context carries no secret into the gathering
        // of the key.
        context_.sensitiveKey = settings.secret;
    }
    context_.dataFileBytes = std::move(*bytes);
    auto inputsOfKey = result_cache::GatherKeyInputs(context_);
    // The hook lives on while the program runs, so the context gives up the data file's bytes as
    // soon as the key inputs are gathered.
    context_.dataFileBytes.reset();
    if (!inputsOfKey) {
        notCached(run.name, inputsOfKey.error().text());
        return false;
    }
    const std::string description = result_cache::DescribeKey(*inputsOfKey);
    auto key = result_cache::ActionKey(description);
    if (!key) {
        notCached(run.name, key.error().text());
        return false;
    }
    log::Sub(run.name).Debug("Result cache key %s of:\n%s", *key, description);
    key_ = std::move(*key);
    return true;
}

// Each false return means that the caller must run the program; true means that the data file
// already holds the result to read back.
bool ResultCacheHook::Restore(const ProgramRun& run, const std::string& dataFile) {
    if (!eligible_ || !computeKey(run, dataFile)) return false;
    auto& cache = result_cache::RunCache(context_.cacheDir);
    std::string damaged;
    auto found = cache.Find(*key_, damaged);
    if (!damaged.empty()) {
        log::Sub(run.name).Warn("Ignored a damaged %s of the result cache; adapter '%s' runs", damaged, run.name);
    }
    if (!found) {
        log::Sub(run.name).Debug("Result cache lookup failed: %v", found.error());
        return false;
    }
    // The answer has two layers: an error above is a failed lookup, an empty value here is a plain
    // miss.
    if (!*found) {
        log::Sub(run.name).Debug("Result cache miss for adapter '%s'", run.name);
        return false;
    }
    const auto& entry = (*found)->entry;
    // The output files come before the data file. If they cannot be restored, the program still
    // finds its data file as it was first written.
    if (auto restored = result_cache::RestoreOutputs(entry.outputs, context_.root); !restored) {
        log::Sub(run.name).Warn("Cannot restore the cached output files of adapter '%s', so it runs: %v", run.name,
                                restored.error());
        return false;
    }
    if (auto written = WriteFileAtomically(dataFile, entry.dataFile, 0600); !written) {
        log::Sub(run.name).Warn("Cannot restore the cached data file of adapter '%s', so it runs: %v", run.name,
                                written.error());
        return false;
    }
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // A recorded run of 12.0 s restored 0.5 s after the hook was created saves 11.5 s. When
    // restoring took longer than the run, the saving is 0, not a negative number.
    const double saved = entry.seconds > spent ? entry.seconds - spent : 0.0;
    result_cache::NoteHit(run.name, saved);
    char savedText[32];
    std::snprintf(savedText, sizeof savedText, "%.1fs", saved);
    log::Sub(run.name).Info("Adapter '%s' restored from the result cache %s, saving %s; its recorded output follows",
                            run.name, (*found)->where, savedText);
    replay(run.name, entry.out, false);
    replay(run.name, entry.err, true);
    return true;
}

void ResultCacheHook::Keep(const ProgramRun& run, const std::string& dataFile, const CapturePaths& captured) {
    // Modes other than Off allow a lookup, but only ReadWrite allows storing.
    if (!key_ || !storable_ || result_cache::Settings().mode != result_cache::CacheMode::ReadWrite) return;
    result_cache::ResultEntry entry;
    entry.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // By now the file holds what the program left in it, not the input from which the key was
    // computed.
    auto data = ReadWholeFile(dataFile);
    if (!data) {
        notCached(run.name, data.error().text());
        return;
    }
    entry.dataFile = std::move(*data);
    entry.out = recordedOutput(captured.out);
    entry.err = recordedOutput(captured.err);
    // Collected relative to the same root that Restore hands to RestoreOutputs.
    auto outputs = result_cache::CollectOutputs(run.cache->outputs, context_.root);
    if (!outputs) {
        notCached(run.name, outputs.error().text());
        return;
    }
    entry.outputs = std::move(*outputs);
    // One secret in the data file, either output stream or an output file keeps the whole entry
    // out of the cache. This catches values that the schema check in Prepare could not see.
    bool secret = holdsSecret(entry.dataFile) || holdsSecret(entry.out) || holdsSecret(entry.err);
    for (const auto& file : entry.outputs) secret = secret || holdsSecret(file.bytes);
    if (secret) {
        notCached(run.name, "its results are not stored, since they hold a sensitive value");
        return;
    }
    // A failed store is only a warning, because the program has already succeeded and its result
    // stands.
    if (auto kept = result_cache::RunCache(context_.cacheDir).Keep(*key_, entry); !kept) {
        log::Sub(run.name).Warn("Cannot store the result of adapter '%s' in the result cache: %v", run.name,
                                kept.error());
    }
}

}  // namespace ostrel::adapters
