/*
 * Opens libcurl at run time, fills a table of its function pointers and initialises the library.
 * LoadCurl does this through LoadOnce, so callers share one table, or the same stored error if the
 * first attempt failed.
 */
#include "net/curl_api.hpp"

#include "net/dynamic_library.hpp"

namespace ostrel::net {
namespace {

Result<CurlApi> resolve() {
    auto lib = DynamicLibrary::Open("libcurl.so.4");
    if (!lib) return lib.error();
    CurlApi api;
    for (auto st :
         {lib->Resolve("curl_global_init", api.global_init), lib->Resolve("curl_easy_init", api.easy_init),
          lib->Resolve("curl_easy_reset", api.easy_reset), lib->Resolve("curl_easy_setopt", api.easy_setopt),
          lib->Resolve("curl_easy_perform", api.easy_perform), lib->Resolve("curl_easy_getinfo", api.easy_getinfo),
          lib->Resolve("curl_easy_strerror", api.easy_strerror), lib->Resolve("curl_slist_append", api.slist_append),
          lib->Resolve("curl_slist_free_all", api.slist_free_all)}) {
        if (!st) return st.error();
    }
    // Done inside LoadOnce's call_once, because global set-up is not thread-safe in every libcurl
    // build.
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("cannot initialise libcurl");
    return api;
}

}  // namespace

Result<const CurlApi*> LoadCurl() { return LoadOnce<CurlApi, resolve>(); }

}  // namespace ostrel::net
