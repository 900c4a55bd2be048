/*
 * Opens a zip archive read-only, lists its entries and streams the bytes of one entry to a sink.
 * Open collects the index, name, attributes and declared size of each entry up front. Read takes
 * such an entry, opens it by index and holds the real data to the declared size. The libzip handle
 * belongs to the reader and moves with it.
 */
#include "net/zip_reader.hpp"

#include "net/zip_api.hpp"
#include "util/message.hpp"

namespace ostrel::net {

struct ZipReader::Archive {
    const ZipApi* api;
    zip_t* z;
    // discard closes the archive without writing anything back.
    ~Archive() { api->discard(z); }
};

ZipReader::ZipReader(std::unique_ptr<Archive> a, std::vector<ZipEntry> entries)
    : archive_(std::move(a)), entries_(std::move(entries)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::Open(const std::string& path) {
    auto loaded = LoadZip();
    if (!loaded) return loaded.error();
    const ZipApi* api = *loaded;
    int code = 0;
    // ZIP_CHECKCONS makes libzip run extra consistency checks and refuse an archive that fails
    // them.
    zip_t* z = api->open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (z == nullptr) {
        zip_error_t err;
        api->error_init_with_code(&err, code);
        // The message is built before error_fini, which may free the string that error_strerror
        // returned.
        Error e(Sprintf("zip: cannot open %s: %s", path, api->error_strerror(&err)));
        api->error_fini(&err);
        return fail(e);
    }
    // From here on the handle has an owner, so each early return below closes it.
    std::unique_ptr<Archive> archive(new Archive{api, z});
    zip_int64_t n = api->get_num_entries(z, 0);
    std::vector<ZipEntry> entries;
    for (zip_int64_t i = 0; i < n; ++i) {
        auto idx = static_cast<zip_uint64_t>(i);
        const char* name = api->get_name(z, idx, 0);
        if (name == nullptr) return fail(Sprintf("zip: entry %d: %s", i, api->strerror(z)));
        ZipEntry e{idx, name, 0, 0, 0};
        if (api->get_external_attributes(z, idx, 0, &e.opsys, &e.attributes) != 0)
            return fail(Sprintf("zip: entry %q: %s", e.name, api->strerror(z)));
        zip_stat_t st;
        // A successful call may still leave the size unset, so its valid bit is tested too; Read
        // relies on that number.
        if (api->stat_index(z, idx, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
            return fail(Sprintf("zip: entry %q: no declared size", e.name));
        e.size = st.size;
        entries.push_back(std::move(e));
    }
    return ZipReader(std::move(archive), std::move(entries));
}

// `entry` must come from this reader, since its index is looked up in this archive.
Status ZipReader::Read(const ZipEntry& entry, const ChunkSink& sink) const {
    const ZipApi* api = archive_->api;
    zip_file_t* f = api->fopen_index(archive_->z, entry.index, 0);
    if (f == nullptr) return fail(Sprintf("zip: cannot open entry %q: %s", entry.name, api->strerror(archive_->z)));
    char buf[64 * 1024];
    Status result;
    uint64_t total = 0;
    auto sizeLie = [&](const char* what) {
        return fail(Sprintf("zip: entry %q holds %s than the %s bytes it declares", entry.name, what,
                            std::to_string(entry.size)));
    };
    while (true) {
        // One byte past the declared size is enough to see a lie; more is never read.
        const uint64_t room = entry.size - total + 1;
        // For a declared size of 10 the first read asks for up to 11 bytes; once 10 have arrived
        // it asks for 1 and expects to get 0.
        zip_int64_t got = api->fread(f, buf, room < sizeof buf ? room : sizeof buf);
        if (got < 0) {
            result = fail(Sprintf("zip: cannot read entry %q: %s", entry.name, api->file_strerror(f)));
            break;
        }
        if (got == 0) {
            if (total != entry.size) result = sizeLie("fewer bytes");
            break;
        }
        total += static_cast<uint64_t>(got);
        // Tested before the sink runs, so the chunk that crosses the declared size is not
        // delivered. Earlier chunks already were, so what the sink received counts only if Read
        // succeeds.
        if (total > entry.size) {
            result = sizeLie("more bytes");
            break;
        }
        if (auto st = sink(std::string_view(buf, static_cast<size_t>(got))); !st) {
            result = st;
            break;
        }
    }
    // The loop is left by break, not return, so that the entry is closed here on success and
    // failure alike.
    api->fclose(f);
    return result;
}

}  // namespace ostrel::net
