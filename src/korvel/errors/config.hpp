// Errors of the configuration area.
//
// Neither class fixes a code or a message: the raiser gives them (the configuration loader
// raises `ConfigValidationError` with the code "CONFIG_VALIDATION_ERROR").
//
//   throw korvel::errors::ConfigValidationError(reason, "CONFIG_VALIDATION_ERROR");
#pragma once

#include "korvel/errors/base.hpp"

namespace korvel::errors {

// Base of configuration failures; takes the root error's message, code and details.
KORVEL_DECLARE_ERROR(ConfigError, KorvelError);

// Loading or validating a configuration failed.
KORVEL_DECLARE_ERROR(ConfigValidationError, ConfigError);

}  // namespace korvel::errors
