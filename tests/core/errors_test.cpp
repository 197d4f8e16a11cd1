#include "korvel/core/errors.hpp"

#include <gtest/gtest.h>

#include "errors/coded_error_cases.hpp"

namespace korvel::core {
namespace {

using errors::testing::expect_coded;
using Json = korvel::Value;
using Chain = std::vector<std::string>;

TEST(ContainerErrors, CodesMessagesAndDetails) {
  expect_coded({
      {std::make_shared<ServiceNotFoundError>("Database"),
       "ServiceNotFoundError",
       "SERVICE_NOT_FOUND",
       "Service 'Database' not found",
       {{"service", "Database"}}},
      {std::make_shared<ServiceNotFoundError>(""),
       "ServiceNotFoundError",
       "SERVICE_NOT_FOUND",
       "Service '' not found",
       {{"service", ""}}},
      {std::make_shared<DuplicateServiceError>("Database"),
       "DuplicateServiceError",
       "DUPLICATE_SERVICE",
       "Service 'Database' is already registered",
       {{"service", "Database"}}},
      {std::make_shared<CircularDependencyError>(Chain{"A", "B", "A"}),
       "CircularDependencyError",
       "CIRCULAR_DEPENDENCY",
       "Circular dependency detected: A -> B -> A",
       {{"chain", {"A", "B", "A"}}}},
      {std::make_shared<CircularDependencyError>(Chain{"A"}),
       "CircularDependencyError",
       "CIRCULAR_DEPENDENCY",
       "Circular dependency detected: A",
       {{"chain", Json::array({"A"})}}},
      {std::make_shared<CircularDependencyError>(Chain{}),
       "CircularDependencyError",
       "CIRCULAR_DEPENDENCY",
       "Circular dependency detected: ",
       {{"chain", Json::array()}}},
      {std::make_shared<ScopeError>(), "ScopeError", "SCOPE_ERROR",
       "Scoped service resolved outside scope"},
      {std::make_shared<ScopeError>("Cannot resolve scoped service 'Db' without scope"),
       "ScopeError", "SCOPE_ERROR", "Cannot resolve scoped service 'Db' without scope"},
  });
}

}  // namespace
}  // namespace korvel::core
