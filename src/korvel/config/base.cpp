#include "korvel/config/base.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::host {

config::Environment ValueCodec<config::Environment>::from_value(const Value& value) {
  if (const auto environment = try_parse<config::Environment>(as_string(value))) {
    return *environment;
  }
  throw ValueError(
      "not a valid Environment: expected 'development', 'staging', 'production' or 'testing'");
}

}  // namespace korvel::host
