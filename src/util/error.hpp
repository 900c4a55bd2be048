// Error values: a message, an optional wrapped cause, and identity for sentinels.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

class Error {
public:
    // A new error with its own identity.
    explicit Error(std::string text);
    // An error whose text is given in full and which wraps `cause`.
    Error(std::string text, Error cause);

    const std::string& text() const { return rep_->text; }
    const std::string& what() const { return rep_->text; }
    // The error this one wraps, or nullptr.
    const Error* cause() const { return rep_->cause.get(); }
    // Same identity (the very same error value, as sentinels are compared).
    bool same(const Error& other) const { return rep_ == other.rep_; }

private:
    struct Rep {
        std::string text;
        std::shared_ptr<const Error> cause;
    };
    std::shared_ptr<const Rep> rep_;
};

// A value or the error that stopped it. Ignoring one does not compile (with -Werror):
// a failure nobody looked at is a failure lost. It is a std::expected in every other
// way; an Error converts to a failed one, so `return r.error();` passes a failure on.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

public:
    using Base::Base;
    using Base::operator=;
    Result() = default;
    Result(Base base) : Base(std::move(base)) {}
    Result(Error err) : Base(std::unexpect, std::move(err)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

// True when `err` or anything it wraps is `target` itself.
bool is(const Error& err, const Error& target);
// "context: cause", still recognisable as cause.
Error wrap(const Error& cause, std::string_view context);
// The innermost error of the wrap chain.
Error UnwrapErrorAll(const Error& err);

// The operating system's "does not exist"; file operations wrap it.
const Error& ErrNotExist();

}  // namespace ostrel
