// The error of a loader whose optional document reader was left out of the build.
#pragma once

#include <string_view>

namespace korvel::runtime::knowledge::loaders::internal {

// Raises RuntimeError naming the reader, the document kind and the optional feature to enable,
// with an ImportError for the reader nested as its cause.
[[noreturn]] void raise_missing_reader(std::string_view reader, std::string_view kind,
                                       std::string_view feature, std::string_view build_option);

}  // namespace korvel::runtime::knowledge::loaders::internal
