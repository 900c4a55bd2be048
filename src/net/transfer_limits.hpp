// How long a download may stall and how large a downloaded document may grow,
// from the settings variables, and which URLs may be fetched at all.
#pragma once

#include <cstdint>
#include <string>

#include "net/http_client.hpp"
#include "util/error.hpp"

namespace ostrel::net {

struct TransferLimits {
    long connectSeconds = 30;
    // A transfer below 1 KiB/s for this long is stopped.
    long lowSpeedSeconds = 60;
    bool httpToLoopback = false;
};

inline constexpr long kLowSpeedBytesPerSecond = 1024;
inline constexpr uint64_t kDefaultMaxDocumentBytes = uint64_t{64} << 20;

// The limits the environment sets; a value that is not a whole number above 0 is an error.
Result<TransferLimits> LimitsFromEnvironment();
// The largest registry or workflow file accepted.
Result<uint64_t> MaxDocumentBytes();

// Refuses a URL that is plain http, unless `limits` allow it to a loopback host.
Status CheckFetchable(const std::string& url, const TransferLimits& limits);

// `sink` behind a count: more than `maxBytes` stops the transfer with an error
// that names `url` and the limit.
BodySink LimitedSink(const std::string& url, uint64_t maxBytes, BodySink sink);

}  // namespace ostrel::net
