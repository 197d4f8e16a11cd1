// Typing of YAML scalars by YAML 1.1's rules. Not part of the interface.
#pragma once

#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::config::internal {

// A plain (unquoted, untagged, non-null) scalar: boolean, integer, float, else text.
Value resolve_plain_scalar(std::string_view text);

// A scalar with an explicit standard tag ("tag:yaml.org,2002:str", ":int", ":float", ":bool",
// ":null"). Raises ValueError for text that does not fit the tag, or any other tag.
Value construct_tagged_scalar(std::string_view tag, std::string_view text);

}  // namespace korvel::config::internal
