#include "korvel/errors/config.hpp"

#include <gtest/gtest.h>

#include "errors/coded_error_cases.hpp"
#include "korvel/errors/middleware.hpp"

namespace korvel::errors {
namespace {

using testing::expect_coded;

static_assert(std::is_base_of_v<ConfigError, ConfigValidationError>);
static_assert(std::is_base_of_v<KorvelError, MiddlewareError>);
static_assert(!std::is_base_of_v<ConfigError, MiddlewareError>);

TEST(ConfigAndMiddlewareErrors, TakeTheRaisersCodeAndMessage) {
  expect_coded({
      {std::make_shared<ConfigValidationError>("bad port", "CONFIG_VALIDATION_ERROR"),
       "ConfigValidationError", "CONFIG_VALIDATION_ERROR", "bad port"},
      {std::make_shared<ConfigError>("m"), "ConfigError", "UNKNOWN_ERROR", "m"},
      {std::make_shared<MiddlewareError>("m"), "MiddlewareError", "UNKNOWN_ERROR", "m"},
  });
}

}  // namespace
}  // namespace korvel::errors
