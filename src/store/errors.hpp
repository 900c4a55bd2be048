// The resource store's five sentinel errors; recognise them with ostrel::is().
#pragma once

#include <string>

#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

const Error& ErrSchemaIsDuplicated();      // "schema is duplicated"
const Error& ErrTypeIsNotFound();          // "type is not found"
const Error& ErrResourceNotInitialized();  // "resource not initialized": declared, no value yet
const Error& ErrResourceNotFound();        // "resource not found": no such path or no schema
const Error& ErrSchemaMayHaveConflict();   // "schema may have conflict"

// A value that does not convert to the type of the resource `ns`.
Error TypeMismatchError(const Value& value, const std::string& type, const std::string& ns);

}  // namespace ostrel
