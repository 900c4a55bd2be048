/*
 * Keeps a set of file paths under one mutex; ScopedFileRegistration lists a path while it lives,
 * and RemoveAll unlinks whatever is listed at that moment.
 */
#include "util/interrupt_files.hpp"

#include <unistd.h>

#include <cerrno>

namespace ostrel {

InterruptFiles& InterruptFiles::Global() {
    static InterruptFiles files;
    return files;
}

void InterruptFiles::Add(std::string path) {
    std::lock_guard lock(mutex_);
    files_.insert(std::move(path));
}

void InterruptFiles::Forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
}

std::vector<std::string> InterruptFiles::Files() const {
    std::lock_guard lock(mutex_);
    return {files_.begin(), files_.end()};
}

std::vector<std::string> InterruptFiles::RemoveAll() {
    // Held across the unlinks and the clear, so a path added meanwhile is not dropped without
    // being tried. A file already gone counts as removed.
    std::lock_guard lock(mutex_);
    std::vector<std::string> left;
    for (const auto& path : files_) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) left.push_back(path);
    }
    files_.clear();
    return left;
}

ScopedFileRegistration::ScopedFileRegistration(InterruptFiles& files, std::string path)
    : files_(files), path_(std::move(path)) {
    files_.Add(path_);
}

ScopedFileRegistration::~ScopedFileRegistration() { files_.Forget(path_); }

}  // namespace ostrel
