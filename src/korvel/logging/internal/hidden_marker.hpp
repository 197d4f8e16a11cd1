// The text that stands in for a hidden secret. Not part of the interface.
#pragma once

#include <string_view>

namespace korvel::logging::internal {

inline constexpr std::string_view kHiddenMarker = "***";

}  // namespace korvel::logging::internal
