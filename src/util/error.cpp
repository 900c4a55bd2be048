/*
 * Builds error values whose copies share one immutable body, so a copy keeps the identity of the
 * first, and walks cause chains to search or unwrap them.
 */
#include "util/error.hpp"

namespace ostrel {

Error::Error(std::string text) : rep_(std::make_shared<Rep>(Rep{std::move(text), nullptr})) {}

Error::Error(std::string text, Error cause)
    : rep_(std::make_shared<Rep>(Rep{std::move(text), std::make_shared<const Error>(std::move(cause))})) {}

bool is(const Error& err, const Error& target) {
    for (const Error* e = &err; e != nullptr; e = e->cause()) {
        // Identity is compared, not text: another Error with equal text does not match.
        if (e->same(target)) return true;
    }
    return false;
}

Error wrap(const Error& cause, std::string_view context) {
    return Error(std::string(context) + ": " + cause.text(), cause);
}

Error UnwrapErrorAll(const Error& err) {
    const Error* e = &err;
    while (e->cause() != nullptr) e = e->cause();
    return *e;
}

const Error& ErrNotExist() {
    static const Error err("file does not exist");
    return err;
}

}  // namespace ostrel
