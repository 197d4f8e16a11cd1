#include "korvel/observability/internal/warnings.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::observability::internal {

void warn_with_error(std::string_view logger_name, std::string message,
                     const std::exception& error) {
  ::korvel::logging::get_named_logger(logger_name)
      ->warning(std::move(message),
                Value{{"error", error.what()}, {"error_type", host::class_name_of(error)}});
}

std::string object_repr(host::TypeRef type, const void* address) {
  return fmt::format("<{} object at {}>", type.name(), address);
}

}  // namespace korvel::observability::internal
