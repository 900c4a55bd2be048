// The "cache" member of an executable adapter's config: `true`, or an object
// with "files", "env", "outputs" and "sensitive".
#pragma once

#include <optional>

#include "result_cache/declaration.hpp"
#include "util/error.hpp"
#include "util/json_record.hpp"
#include "util/json_writer.hpp"

namespace ostrel::adapters {

// nullopt when the member is missing, null or false.
Result<std::optional<result_cache::CacheDeclaration>> ReadCacheMember(const OrderedJson& config);
void WriteCacheMember(JsonWriter& w, const std::optional<result_cache::CacheDeclaration>& cache);

}  // namespace ostrel::adapters
