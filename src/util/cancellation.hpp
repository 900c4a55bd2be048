// A process-wide request to stop, made once by an interrupt. Long operations
// that change files (downloads into the package cache) look at it and end early
// through their own error paths, which clean up, instead of being cut off.
#pragma once

#include "util/error.hpp"

namespace ostrel {

void RequestCancellation();
bool CancellationRequested();

// "interrupted": what an operation ended by the request wraps.
const Error& ErrInterrupted();

}  // namespace ostrel
