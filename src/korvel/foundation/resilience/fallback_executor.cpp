#include "korvel/foundation/resilience/fallback_executor.hpp"

#include <string>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::foundation::resilience::internal {

namespace {

void warn(std::string_view step_name, std::string type, std::string message) {
  ::korvel::logging::get_named_logger("korvel.foundation.resilience.fallback_executor")
      ->warning(host::percent_format(
          "Fallback step %r failed (%s: %s); trying the next step",
          {Value(std::string(step_name)), Value(std::move(type)), Value(std::move(message))}));
}

}  // namespace

void warn_step_failed(std::string_view step_name, const std::exception& error) {
  warn(step_name, host::class_name_of(error), error.what());
}

void warn_step_failed(std::string_view step_name, const async::CancelledError& error) {
  warn(step_name, std::string(error.class_name()), error.message());
}

}  // namespace korvel::foundation::resilience::internal
