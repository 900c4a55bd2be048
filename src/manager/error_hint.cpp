/*
 * Stores a hint as the cause of the error it belongs to and wraps one shared mark inside it, by
 * which HintOf recognises it.
 */
#include "manager/error_hint.hpp"

namespace ostrel {

namespace {

const Error& hintMark() {
    static const Error mark("hint");
    return mark;
}

}  // namespace

Error WithHint(std::string text, std::string hint) {
    return Error(std::move(text), Error(std::move(hint), hintMark()));
}

std::optional<std::string> HintOf(const Error& err) {
    // Walks from the outside in, so the outermost hint wins.
    for (const Error* e = &err; e != nullptr; e = e->cause())
        if (e->cause() && e->cause()->same(hintMark())) return e->text();
    return std::nullopt;
}

}  // namespace ostrel
