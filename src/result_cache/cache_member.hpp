// The "cache" member of an executable adapter's config: `true`, or an object
// with "files", "env", "outputs" and "sensitive".
#pragma once

#include <optional>
#include <string_view>

#include "result_cache/declaration.hpp"
#include "util/error.hpp"
#include "util/json_record.hpp"
#include "util/json_writer.hpp"

namespace ostrel::result_cache {

// nullopt when the member is missing, null or false.
Result<std::optional<CacheDeclaration>> ReadCacheMember(const OrderedJson& config);
// The same from an adapter's raw "config" text; nullopt too when it is not an object.
std::optional<CacheDeclaration> CacheMemberOf(std::string_view rawConfig);
void WriteCacheMember(JsonWriter& w, const std::optional<CacheDeclaration>& cache);

}  // namespace ostrel::result_cache
