// Reading an on/off setting: the one place where text stands for a truth value.
//
// A flag is a bool, the integer 1 or 0, or one of the texts "true"/"false", "1"/"0", "yes"/"no"
// (any letter case). Anything else is refused rather than guessed: a misspelt "ture" must not
// switch a feature off in silence.
//
//   korvel::config::parse_flag("Yes");                             // true
//   korvel::config::parse_flag("maybe");                           // nullopt
//   korvel::config::read_flag(options.value("pii", Value()), "pii");  // ValueError for "maybe"
#pragma once

#include <optional>
#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::config {

// The truth value a flag text stands for, or nullopt for any other text.
std::optional<bool> parse_flag(std::string_view text);

// `value` as a flag. Raises ValueError naming `option` (never the value, which may be a secret
// put in the wrong place) for anything that is not a flag; null is refused too.
bool read_flag(const Value& value, std::string_view option);

}  // namespace korvel::config
