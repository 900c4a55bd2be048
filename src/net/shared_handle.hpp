// The process's one libcurl handle, lent to other kinds of request than downloads
// so that they reuse its connections.
#pragma once

#include <functional>

#include "net/curl_api.hpp"
#include "util/error.hpp"

namespace ostrel::net {

using HandleUse = std::function<Status(const CurlApi& api, CURL* handle)>;

// Runs `use` with the handle just reset, holding it alone; `use` must leave no
// pointer into its own frame set on the handle.
Status WithSharedHandle(const HandleUse& use);

}  // namespace ostrel::net
