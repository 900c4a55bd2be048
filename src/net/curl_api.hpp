// The libcurl functions this program uses, resolved from libcurl.so.4 on first use.
#pragma once

#include <curl/curl.h>

#include "util/error.hpp"

namespace ostrel::net {

struct CurlApi {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// Loads libcurl and initialises it once per process; later calls return the same table.
Result<const CurlApi*> LoadCurl();

}  // namespace ostrel::net
