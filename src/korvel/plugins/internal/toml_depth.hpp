// The nesting of a TOML document, measured on its text before a TOML reader builds it.
//
// A reader builds a table per part of a table header and of a dotted key, and a container per
// inline array or table, recursing once for each; the text alone can ask for any number of them.
// The level of a value is the parts of the header of the table it sits in, the parts of its key,
// and one more per inline array or inline table around it (with its keys' parts); an array of
// tables counts one more for its array. Comments and strings of every form are read past, so a
// dot or a bracket inside them counts nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvel::plugins::internal {

// Raises ValueError naming the line and column (from 1) where `text` first goes deeper than
// `max_depth` levels. Text that is not TOML is measured as far as it reads like TOML; what it
// holds is left to the reader.
void check_toml_depth(std::string_view text, std::size_t max_depth);

}  // namespace korvel::plugins::internal
