#include "korvel/host/enum.hpp"

namespace korvel::host::internal {

void throw_invalid_enum_value(std::string shown_value, std::string_view enum_name) {
  throw ValueError(fmt::format("{} is not a valid {}", shown_value, enum_name));
}

}  // namespace korvel::host::internal
