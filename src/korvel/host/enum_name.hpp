// Parsing a closed enumeration by its declared member name rather than its text value, for
// stored forms that record members by name.
//
//   enum class Role { SYSTEM, TOOL_CALL };
//   BOOST_DESCRIBE_ENUM(Role, SYSTEM, TOOL_CALL)
//
//   korvel::host::parse_name<Role>("TOOL_CALL");  // Role::TOOL_CALL
//   korvel::host::parse_name<Role>("tool_call");  // throws KeyError "'tool_call'"
#pragma once

#include <string_view>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::host {

// The member whose declared name is exactly `name`. Raises KeyError with the name in display
// form, as a lookup of a missing key does.
template <DescribedEnum E>
E parse_name(std::string_view name) {
  for (const auto& member : internal::enum_members<E>()) {
    if (member.name == name) return member.value;
  }
  throw KeyError(repr_string(name));
}

}  // namespace korvel::host

namespace korvel {
using host::parse_name;
}  // namespace korvel
