// The files an interrupt removes: data files that may hold secrets while their
// adapter runs. Process-wide and safe to use from any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

class InterruptFiles {
public:
    // The list of this process.
    static InterruptFiles& Global();

    void Add(std::string path);
    void Forget(const std::string& path);
    std::vector<std::string> Files() const;
    // Removes every listed file that still exists and forgets them all; the paths
    // that could not be removed.
    std::vector<std::string> RemoveAll();

private:
    mutable std::mutex mutex_;
    std::set<std::string> files_;
};

// Lists a file for the scope of the guard: forgotten again when it ends, so a
// file that its owner removed itself is not removed a second time by path.
class ScopedFileRegistration {
public:
    ScopedFileRegistration(InterruptFiles& files, std::string path);
    ~ScopedFileRegistration();
    ScopedFileRegistration(const ScopedFileRegistration&) = delete;
    ScopedFileRegistration& operator=(const ScopedFileRegistration&) = delete;

private:
    InterruptFiles& files_;
    std::string path_;
};

}  // namespace ostrel
