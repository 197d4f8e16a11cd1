#include "korvel/core/errors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvel::core {

ServiceNotFoundError::ServiceNotFoundError(std::string_view service)
    : KorvelError(fmt::format("Service {} not found", errors::single_quoted(service)),
                  "SERVICE_NOT_FOUND", {{"service", errors::cleaned(service)}}) {}

CircularDependencyError::CircularDependencyError(const std::vector<std::string>& chain)
    : KorvelError(fmt::format("Circular dependency detected: {}",
                              fmt::join(errors::cleaned(chain), " -> ")),
                  "CIRCULAR_DEPENDENCY", {{"chain", errors::cleaned(chain)}}) {}

DuplicateServiceError::DuplicateServiceError(std::string_view service)
    : KorvelError(fmt::format("Service {} is already registered", errors::single_quoted(service)),
                  "DUPLICATE_SERVICE", {{"service", errors::cleaned(service)}}) {}

ScopeError::ScopeError(std::string message) : KorvelError(std::move(message), "SCOPE_ERROR") {}

}  // namespace korvel::core
