// Log levels and their names.
//
// The levels are ordered DEBUG < INFO < WARNING < ERROR < CRITICAL; NOTSET is the lowest and
// lets everything through. A level name is resolved case-insensitively; WARN and FATAL are
// accepted as WARNING and CRITICAL, and a name that is no level name resolves to INFO.
//
//   Level threshold = resolve_level("warning");   // Level::WARNING
//   bool dropped = Level::INFO < threshold;       // info calls are dropped
#pragma once

#include <string_view>

namespace korvel::logging {

// A consumer's -DDEBUG, a common build macro, must not rewrite the level's name.
#pragma push_macro("DEBUG")
#undef DEBUG
enum class Level : int {
  NOTSET = 0,
  DEBUG = 10,
  INFO = 20,
  WARNING = 30,
  ERROR = 40,
  CRITICAL = 50,
};
#pragma pop_macro("DEBUG")

// The level named `name` (upper-cased before the lookup); INFO for any other text.
Level resolve_level(std::string_view name);

// The upper-case name of a level: "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" or "NOTSET".
std::string_view level_name(Level level);

}  // namespace korvel::logging
