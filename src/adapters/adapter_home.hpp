// The adapter's own directory and the data file that carries its inputs.
#pragma once

#include <string>

#include "store/storage.hpp"
#include "util/content_digest.hpp"
#include "util/error.hpp"

namespace ostrel::adapters {

// Reads "adapter.home" from the adapter's private store and creates that
// directory (0750, with parents).
Result<std::string> GetAdapterHome(Storage& store);

// A data file as written: where it is and the digest of its bytes, so that a
// file left as it was need not be read back.
struct WrittenDataFile {
    std::string path;
    ContentDigest::Sum written;
};

// Writes `storage` as the "data" of a state file to <directory>/data.json. The
// file holds the adapter's inputs, secrets included, so only its owner may read
// it (0600).
Result<WrittenDataFile> SerializeState(Storage& storage, const std::string& directory);

}  // namespace ostrel::adapters
