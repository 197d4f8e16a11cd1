#include "korvel/foundation/resilience/fallback_executor.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::foundation::resilience::internal {

void warn_step_failed(std::string_view step_name, const std::exception& error) {
  ::korvel::logging::get_named_logger("korvel.foundation.resilience.fallback_executor")
      ->warning(host::percent_format(
          "Fallback step %r failed (%s: %s); trying the next step",
          {Value(std::string(step_name)), Value(host::class_name_of(error)), Value(error.what())}));
}

}  // namespace korvel::foundation::resilience::internal
