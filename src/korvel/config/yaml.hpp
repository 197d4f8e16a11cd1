// Reading one YAML document as plain data.
//
// The reader builds `Value`s only (maps, lists, text, integers, floats, booleans, null) and
// honours no application tags. Plain scalars are typed by YAML 1.1's rules: yes/no/on/off and
// true/false in three letter cases are booleans; 0b/0x/leading-zero octal, underscores and
// base-60 (1:30) integers; floats need a point (1.5, 1.0e+3, .5, .inf, .nan); ~, null and the
// empty scalar are null; everything else, dates included, stays text. Quoted and block scalars
// are text. Anchors, aliases and merge keys (<<) work. The depth and size of the document as
// built (aliases expanded) are capped, so a hostile document fails cleanly instead of exhausting
// the stack or memory, and every walk over a loaded value stays within `max_depth` levels. Text
// comes back as UTF-8, escapes included ("\N" is U+0085, "\_" U+00A0).
//
//   Value doc = yaml_loads("logging:\n  level: DEBUG\ndebug: yes\n");
//   // {"logging": {"level": "DEBUG"}, "debug": true}
#pragma once

#include <cstddef>
#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::config {

struct YamlLimits {
  // Deepest nesting of lists and maps in the document as built, aliases expanded.
  std::size_t max_depth = 512;
  // Most nodes that alias references may add to the document in total.
  std::size_t max_alias_nodes = 1'000'000;
  // Most bytes of text (scalars and map keys) in the document as built, aliases expanded.
  std::size_t max_bytes = 64 * 1024 * 1024;
};

// The one document of `text` (UTF-8), null for an empty stream. Raises ValueError for invalid
// UTF-8, a NUL character, a syntax error (with line and column), a second document, an unsupported
// tag, a map key that is not text, an integer beyond 64 bits, or a limit of `limits` exceeded.
Value yaml_loads(std::string_view text, const YamlLimits& limits = {});

}  // namespace korvel::config
