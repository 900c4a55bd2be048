// The libzip functions this program uses, resolved from libzip.so.4 on first use.
#pragma once

#include <zip.h>

#include "util/error.hpp"

namespace ostrel::net {

// Each field takes its type from the declaration in zip.h, so calls through the table are
// type-checked like direct ones.
struct ZipApi {
    decltype(&zip_open) open = nullptr;
    decltype(&zip_discard) discard = nullptr;
    decltype(&zip_get_num_entries) get_num_entries = nullptr;
    decltype(&zip_get_name) get_name = nullptr;
    decltype(&zip_stat_index) stat_index = nullptr;
    decltype(&zip_file_get_external_attributes) get_external_attributes = nullptr;
    decltype(&zip_fopen_index) fopen_index = nullptr;
    decltype(&zip_fread) fread = nullptr;
    decltype(&zip_fclose) fclose = nullptr;
    decltype(&zip_strerror) strerror = nullptr;
    decltype(&zip_file_strerror) file_strerror = nullptr;
    // These last three turn a bare error code into text when opening failed and there is no
    // archive to ask.
    decltype(&zip_error_init_with_code) error_init_with_code = nullptr;
    decltype(&zip_error_strerror) error_strerror = nullptr;
    decltype(&zip_error_fini) error_fini = nullptr;
};

// The table belongs to the process; callers keep the pointer but do not free it.
Result<const ZipApi*> LoadZip();

}  // namespace ostrel::net
