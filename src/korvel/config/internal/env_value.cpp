#include "korvel/config/internal/env_value.hpp"

#include <string>

#include "korvel/config/flags.hpp"
#include "korvel/host/number_text.hpp"

namespace korvel::config::internal {

Value cast_env_value(std::string_view value) {
  if (auto flag = parse_flag(value)) return *flag;
  if (auto integer = host::int_from_text(value)) return *integer;
  if (auto number = host::float_from_text(value)) return *number;
  return std::string(value);
}

}  // namespace korvel::config::internal
