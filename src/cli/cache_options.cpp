/*
 * Connects the command-line options of the result cache to its shared settings, and trims the
 * local store to the cap held there. AddCacheOptions pairs each option with a usage text and a
 * small function that parses the word into one field. The options and TrimResultCache communicate
 * through result_cache::Settings, so a size given on the command line counts for a trim only once
 * its option has been handled.
 */
#include "cli/cache_options.hpp"

#include "log/logger.hpp"
#include "result_cache/settings.hpp"
#include "result_cache/tiered_cache.hpp"
#include "result_cache/trim.hpp"
#include "util/message.hpp"

namespace ostrel::cli {
namespace {

// Sets one field of the cache settings from the option's word; runs before
// anything that reads them (--purge, the adapters).
template <typename Apply>
class CacheSettingOption : public CLIOption {
public:
    CacheSettingOption(std::string usage, Apply apply) : usage_(std::move(usage)), apply_(apply) {}
    int Priority() const override { return 0; }
    int Size() const override { return 1; }
    // Works on a local copy of the settings and publishes it with SetSettings after the word has
    // parsed, so a rejected word leaves the shared settings as they were.
    ExitCode Handle(Ostrel&, const Words& args) override {
        auto settings = result_cache::Settings();
        if (args.size() != 1) {
            log::Error(usage_);
            return Exit::OptionFailed;
        }
        if (auto applied = apply_(settings, args[0]); !applied) {
            log::Error(wrap(applied.error(), usage_));
            return Exit::OptionFailed;
        }
        result_cache::SetSettings(std::move(settings));
        return std::nullopt;
    }

private:
    std::string usage_;
    Apply apply_;
};

// Lets the compiler deduce Apply, since the type of a lambda cannot be written out in the table
// below.
template <typename Apply>
std::unique_ptr<CLIOption> setting(std::string usage, Apply apply) {
    return std::make_unique<CacheSettingOption<Apply>>(std::move(usage), apply);
}

// Joins a parser's result to a settings field: an error is passed on with the field untouched, a
// value is moved in.
template <typename T>
Status into(Result<T> parsed, T& field) {
    if (!parsed) return parsed.error();
    field = std::move(*parsed);
    return {};
}

Result<std::string> httpUrl(const std::string& word) {
    if (!word.starts_with("http://") && !word.starts_with("https://"))
        return fail(Sprintf("not an HTTP URL: %q", word));
    return word;
}

}  // namespace

// emplace keeps an entry that is already in the table, so a name registered earlier wins over the
// one added here.
void AddCacheOptions(std::map<std::string, std::unique_ptr<CLIOption>, std::less<>>& table) {
    using result_cache::CacheSettings;
    table.emplace("--cache-mode", setting("--cache-mode must be followed by read-write, read or off",
                                          [](CacheSettings& s, const std::string& w) {
                                              return into(result_cache::ParseCacheMode(w), s.mode);
                                          }));
    table.emplace("--cache-max-size", setting("--cache-max-size must be followed by a size such as 512M or 2G",
                                              [](CacheSettings& s, const std::string& w) {
                                                  return into(result_cache::ParseByteSize(w), s.maxBytes);
                                              }));
    table.emplace("--remote-cache",
                  setting("--remote-cache must be followed by an http:// or https:// URL",
                          [](CacheSettings& s, const std::string& w) { return into(httpUrl(w), s.remoteUrl); }));
}

void TrimResultCache(const std::string& cacheDir) {
    const std::string dir = result_cache::ResultsDir(cacheDir);
    auto trimmed = result_cache::TrimStore(dir, result_cache::Settings().maxBytes);
    if (!trimmed) {
        log::Warn("Cannot trim the result cache %s: %v", dir, trimmed.error());
        return;
    }
    // A trim that removed nothing leaves no line in the log.
    if (trimmed->removedFiles > 0) {
        log::Debug("Trimmed the result cache %s: removed %d files (%d bytes), %d bytes kept", dir,
                   trimmed->removedFiles, trimmed->removedBytes, trimmed->keptBytes);
    }
}

}  // namespace ostrel::cli
