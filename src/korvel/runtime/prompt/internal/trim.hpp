// Trimming Unicode white space from the edges of a long prompt text without reading its middle.
#pragma once

#include <string_view>

namespace korvel::runtime::prompt::internal {

// `text` without leading and trailing white space (as `host::unicode::strip` counts it). Only
// the edges are read, so a long prompt costs what its white-space edges cost.
std::string_view trim(std::string_view text);

}  // namespace korvel::runtime::prompt::internal
