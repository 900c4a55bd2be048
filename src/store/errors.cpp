/*
 * Each sentinel is a function-local static, built on its first call, so every caller gets the same
 * object, even during another file's static initialisation. The mismatch error is instead built
 * anew per call and names the kind of the value, not its contents.
 */
#include "store/errors.hpp"

#include "util/message.hpp"

namespace ostrel {

const Error& ErrSchemaIsDuplicated() {
    static const Error err("schema is duplicated");
    return err;
}

const Error& ErrTypeIsNotFound() {
    static const Error err("type is not found");
    return err;
}

const Error& ErrResourceNotInitialized() {
    static const Error err("resource not initialized");
    return err;
}

const Error& ErrResourceNotFound() {
    static const Error err("resource not found");
    return err;
}

const Error& ErrSchemaMayHaveConflict() {
    static const Error err("schema may have conflict");
    return err;
}

Error TypeMismatchError(const Value& value, const std::string& type, const std::string& ns) {
    return Error(
        Sprintf("the type of the supplied value '%s' do not match with the type '%s' associated with the "
                "resource '%s'",
                KindName(value), type, ns));
}

}  // namespace ostrel
