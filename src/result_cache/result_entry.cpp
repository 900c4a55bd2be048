/*
 * Turns a result into content blobs plus one JSON record that lists their digests, and back again.
 * Saving stores each byte string under its digest and then the record under the caller's key.
 * Loading goes the other way: it reads the record, fetches each blob it names and hashes the bytes
 * again before using them. Missing or damaged data is a miss, while a store or hashing failure is
 * an error. Both directions must agree on the member names.
 */
#include "result_cache/result_entry.hpp"

#include "result_cache/digests.hpp"
#include "util/json_record.hpp"
#include "util/json_writer.hpp"

namespace ostrel::result_cache {
namespace {

// Raise this when the record's layout changes: LoadEntry treats a record with another version as
// damaged, and so as a miss.
constexpr int kRecordVersion = 1;

// Returns the digest for the record to refer to. Equal bytes give the same digest, so two
// identical outputs share one blob.
Result<std::string> putBlob(ResultStore& store, std::string_view bytes) {
    auto digest = BytesDigest(bytes);
    if (!digest) return digest.error();
    if (auto put = store.Put(BlobKind::Content, *digest, bytes); !put) return put.error();
    return digest;
}

// The blob under `digest`, checked against it; nullopt when missing or damaged.
Result<std::optional<std::string>> getBlob(ResultStore& store, const std::string& digest, std::string* damaged,
                                           bool removeDamaged) {
    // The digest is text from a stored record and becomes part of a path or URL, so text that is
    // not a digest is a miss before the store is asked.
    if (!IsHexDigest(digest)) return std::optional<std::string>();
    auto got = store.Get(BlobKind::Content, digest);
    if (!got || !*got) return got;
    auto actual = BytesDigest(**got);
    if (!actual) return actual.error();
    if (*actual == digest) return got;
    // A later bad blob overwrites the name, so the caller learns of the last one found.
    if (damaged != nullptr) *damaged = "blob " + digest;
    if (!removeDamaged) return std::optional<std::string>();
    if (auto removed = store.Remove(BlobKind::Content, digest); !removed) return removed.error();
    return std::optional<std::string>();
}

// A missing member and one that is not a string both read as empty text.
std::string textMember(const OrderedJson& record, const char* name) {
    auto it = record.find(name);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A record comes from a store others write to: a member of another kind reads as `otherwise`.
template <typename T>
T numberMember(const OrderedJson& record, const char* name, T otherwise) {
    auto it = record.find(name);
    return it != record.end() && it->is_number() ? it->get<T>() : otherwise;
}

}  // namespace

Status SaveEntry(ResultStore& store, const std::string& key, const ResultEntry& entry) {
    JsonWriter w(JsonWriter::Options{.indent = false, .escape_html = false});
    w.BeginObject();
    w.Key("version").Int(kRecordVersion);
    w.Key("seconds").Double(entry.seconds);
    for (auto [name, bytes] :
         {std::pair{"dataFile", &entry.dataFile}, {"stdout", &entry.out}, {"stderr", &entry.err}}) {
        // A failed put ends the save before the record is written, so the key never gets a record
        // that names an unstored blob.
        auto digest = putBlob(store, *bytes);
        if (!digest) return digest.error();
        w.Key(name).String(*digest);
    }
    w.Key("outputs").BeginArray();
    for (const auto& file : entry.outputs) {
        auto digest = putBlob(store, file.bytes);
        if (!digest) return digest.error();
        w.BeginObject();
        w.Key("path").String(file.path);
        // JSON has no octal, so the mode is written in decimal: 0644 becomes 420.
        w.Key("mode").Int(file.mode);
        w.Key("digest").String(*digest);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    auto record = w.Finish();
    if (!record) return record.error();
    return store.Put(BlobKind::Action, key, *record);
}

Result<std::optional<ResultEntry>> LoadEntry(ResultStore& store, const std::string& key, std::string* damaged,
                                             bool removeDamaged) {
    auto text = store.Get(BlobKind::Action, key);
    if (!text) return text.error();
    if (!*text) return std::optional<ResultEntry>();
    auto record = ParseOrderedJson(**text);
    // A record without a version reads as 0, which differs from kRecordVersion and is rejected
    // like unparsable text.
    if (!record || !record->is_object() || numberMember(*record, "version", 0) != kRecordVersion) {
        if (damaged != nullptr) *damaged = "action record " + key;
        if (!removeDamaged) return std::optional<ResultEntry>();
        if (auto removed = store.Remove(BlobKind::Action, key); !removed) return removed.error();
        return std::optional<ResultEntry>();
    }
    // Every blob is checked, even after a bad one, so that each damaged blob goes
    // now and the rerun's result can put it back whole.
    ResultEntry entry;
    entry.seconds = numberMember(*record, "seconds", 0.0);
    bool whole = true;
    // Keeps two outcomes apart: a store error is returned and ends the load, while a missing or
    // damaged blob only clears `whole` and lets the loop go on to the next.
    auto fetch = [&](const std::string& digest, std::string& target) -> Status {
        auto blob = getBlob(store, digest, damaged, removeDamaged);
        if (!blob) return blob.error();
        if (!*blob) {
            whole = false;
        } else {
            target = std::move(**blob);
        }
        return {};
    };
    for (auto [name, target] :
         {std::pair{"dataFile", &entry.dataFile}, {"stdout", &entry.out}, {"stderr", &entry.err}}) {
        if (auto got = fetch(textMember(*record, name), *target); !got) return got.error();
    }
    auto outputs = record->find("outputs");
    // SaveEntry writes this array even when there are no outputs, so its absence means the record
    // is incomplete, not that the run wrote no files.
    if (outputs == record->end() || !outputs->is_array()) return std::optional<ResultEntry>();
    for (const auto& file : *outputs) {
        if (!file.is_object()) return std::optional<ResultEntry>();
        // The stored mode is cut to its permission bits, and a missing one falls back to 0644.
        OutputFile restored{textMember(file, "path"), numberMember(file, "mode", 0644U) & 0777U, {}};
        if (auto got = fetch(textMember(file, "digest"), restored.bytes); !got) return got.error();
        whole = whole && !restored.path.empty();
        entry.outputs.push_back(std::move(restored));
    }
    // One bad part drops the entire entry, so callers never get a result with gaps.
    if (!whole) return std::optional<ResultEntry>();
    return std::optional<ResultEntry>(std::move(entry));
}

}  // namespace ostrel::result_cache
