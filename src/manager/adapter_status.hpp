// The run statuses an adapter record holds.
#pragma once

namespace ostrel::adapter_status {

// These are C strings, so == between two pointers compares addresses; compare the text, for
// instance through std::string_view. Being inline, each has one address program-wide.
inline constexpr const char* kLoaded = "loaded";
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kWaiting = "waiting";
inline constexpr const char* kDone = "done";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kSkipped = "skipped";
inline constexpr const char* kKilled = "killed";

}  // namespace ostrel::adapter_status
