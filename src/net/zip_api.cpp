/*
 * Opens libzip at run time and fills a table of its function pointers. LoadZip does this through
 * LoadOnce, so callers share one table or one stored error.
 */
#include "net/zip_api.hpp"

#include "net/dynamic_library.hpp"

namespace ostrel::net {
namespace {

Result<ZipApi> resolve() {
    auto lib = DynamicLibrary::Open("libzip.so.4");
    if (!lib) return lib.error();
    ZipApi api;
    // The braced list runs every lookup before the loop begins; the loop then returns the first
    // error, so a partly filled table is not handed out.
    for (auto st :
         {lib->Resolve("zip_open", api.open), lib->Resolve("zip_discard", api.discard),
          lib->Resolve("zip_get_num_entries", api.get_num_entries), lib->Resolve("zip_get_name", api.get_name),
          lib->Resolve("zip_stat_index", api.stat_index),
          lib->Resolve("zip_file_get_external_attributes", api.get_external_attributes),
          lib->Resolve("zip_fopen_index", api.fopen_index), lib->Resolve("zip_fread", api.fread),
          lib->Resolve("zip_fclose", api.fclose), lib->Resolve("zip_strerror", api.strerror),
          lib->Resolve("zip_file_strerror", api.file_strerror),
          lib->Resolve("zip_error_init_with_code", api.error_init_with_code),
          lib->Resolve("zip_error_strerror", api.error_strerror), lib->Resolve("zip_error_fini", api.error_fini)}) {
        if (!st) return st.error();
    }
    return api;
}

}  // namespace

Result<const ZipApi*> LoadZip() { return LoadOnce<ZipApi, resolve>(); }

}  // namespace ostrel::net
