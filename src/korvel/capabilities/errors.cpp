#include "korvel/capabilities/errors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvel::capabilities {

CapabilityNotFoundError::CapabilityNotFoundError(std::string capability_name)
    : CapabilityError(fmt::format("Capability '{}' not found", capability_name), CODE),
      capability_name(std::move(capability_name)) {}

NoImplementationError::NoImplementationError(std::string capability_name,
                                             std::vector<std::string> attempted)
    : CapabilityError(
          fmt::format("No implementation available for capability '{}'", capability_name), CODE),
      capability_name(std::move(capability_name)),
      attempted(std::move(attempted)) {}

CapabilityDisabledError::CapabilityDisabledError(std::string capability_name)
    : CapabilityError(fmt::format("Capability '{}' is disabled", capability_name), CODE),
      capability_name(std::move(capability_name)) {}

StrategyError::StrategyError(std::string strategy_name, std::string_view reason)
    : CapabilityError(fmt::format("Strategy '{}' failed: {}", strategy_name, reason), CODE),
      strategy_name(std::move(strategy_name)) {}

ContractValidationError::ContractValidationError(std::string capability_name,
                                                 std::vector<std::string> errors)
    : CapabilityError(fmt::format("Contract validation failed for '{}': {}", capability_name,
                                  fmt::join(errors, ", ")),
                      CODE),
      capability_name(std::move(capability_name)),
      errors(std::move(errors)) {}

}  // namespace korvel::capabilities
