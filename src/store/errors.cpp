#include "store/errors.hpp"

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

}  // namespace ostrel
