// The fields a knowledge component's warning carries about the error it lived through.
#pragma once

#include <exception>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::internal {

// {"error": its message, "error_type": its class name}.
inline Value error_fields(const std::exception& error) {
  return Value{{"error", error.what()}, {"error_type", host::class_name_of(error)}};
}

}  // namespace korvel::runtime::knowledge::internal
