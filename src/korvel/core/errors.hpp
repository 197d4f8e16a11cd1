// Coded errors of the service container and scopes.
//
// All four derive directly from `KorvelError`; callers catch the family through the root and
// branch on `code()`. They live beside the container rather than in the errors package.
//
//   try {
//     scope->resolve("Database", /*required=*/true);
//   } catch (const korvel::core::ServiceNotFoundError& e) {
//     e.code();  // "SERVICE_NOT_FOUND"
//   }
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvel/errors/base.hpp"

namespace korvel::core {

// No service named `service` could be found. Code "SERVICE_NOT_FOUND", details {"service"}.
class ServiceNotFoundError : public KorvelError {
 public:
  explicit ServiceNotFoundError(std::string_view service);
  std::string_view class_name() const noexcept override { return "ServiceNotFoundError"; }
};

// Building services met a name again: `chain` is the names under resolution followed by the one
// met again. Code "CIRCULAR_DEPENDENCY", details {"chain"} (the list, not the joined text).
class CircularDependencyError : public KorvelError {
 public:
  explicit CircularDependencyError(const std::vector<std::string>& chain);
  std::string_view class_name() const noexcept override { return "CircularDependencyError"; }
};

// A service named `service` is registered already. Code "DUPLICATE_SERVICE", details
// {"service"}.
class DuplicateServiceError : public KorvelError {
 public:
  explicit DuplicateServiceError(std::string_view service);
  std::string_view class_name() const noexcept override { return "DuplicateServiceError"; }
};

// A scoped service was resolved without a scope. Code "SCOPE_ERROR"; the message is kept as
// given and `details` stay empty.
class ScopeError : public KorvelError {
 public:
  explicit ScopeError(std::string message = "Scoped service resolved outside scope");
  std::string_view class_name() const noexcept override { return "ScopeError"; }
};

}  // namespace korvel::core
