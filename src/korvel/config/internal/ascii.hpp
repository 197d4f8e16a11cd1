// ASCII case folding for the fixed words the configuration readers match (field names, YAML and
// environment literals). Not part of the interface.
#pragma once

#include <string>
#include <string_view>

namespace korvel::config::internal {

// `text` with A-Z turned into a-z; every other byte, non-ASCII included, unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace korvel::config::internal
