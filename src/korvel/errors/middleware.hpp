// The error of the middleware area, offered to host code.
//
//   throw korvel::errors::MiddlewareError("chain broken", "MIDDLEWARE_FAILED");
#pragma once

#include "korvel/errors/base.hpp"

namespace korvel::errors {

// A middleware failure; takes the root error's message, code and details. Unrelated to the
// configuration errors.
KORVEL_DECLARE_ERROR(MiddlewareError, KorvelError);

}  // namespace korvel::errors
