// Warning records of the observability modules.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "korvel/host/type_ref.hpp"

namespace korvel::observability::internal {

// Logs `message` at WARNING on the named logger `logger_name`, with the caught error attached as
// the record's "error" (its message) and "error_type" (its bare class name) fields.
void warn_with_error(std::string_view logger_name, std::string message,
                     const std::exception& error);

// The debug form of an object in log messages: "<ClassName object at 0x...>". It names the kind
// and tells instances apart, and shows nothing of the object's settings (which may hold
// credentials).
std::string object_repr(host::TypeRef type, const void* address);

}  // namespace korvel::observability::internal
