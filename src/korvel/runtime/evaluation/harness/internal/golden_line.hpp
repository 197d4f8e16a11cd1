// One line of a golden data set file turned into its case, with the loader's conversions.
#pragma once

#include <optional>
#include <string_view>

#include "korvel/runtime/evaluation/harness.hpp"

namespace korvel::runtime::evaluation::harness::internal {

// The case `line` holds once trimmed of Unicode white space, or none when nothing remains.
// Raises as `load_golden_dataset` says for one line.
std::optional<GoldenExample> read_golden_line(std::string_view line);

}  // namespace korvel::runtime::evaluation::harness::internal
