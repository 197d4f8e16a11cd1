// `format_named`: fills a template's named replacement fields from a map, as the host's
// `str.format(**values)` does, with the full field syntax: `{key}`, element access `{user[name]}`
// and `{items[0]}`, conversions `!s`/`!r`/`!a`, and format specifications (`{total:>10,.2f}`)
// that may hold fields of their own one level deep (`{n:>{width}}`). `{{` and `}}` stand for
// literal braces.
//
//   using korvel::Value;
//   korvel::format_named("Hi {name}!", Value{{"name", "Ann"}});                // Hi Ann!
//   korvel::format_named("{t:.2f} {u[id]!r}", Value{{"t", 3.14159},
//                                                   {"u", {{"id", "x1"}}}});  // 3.14 'x1'
//   korvel::format_named("{0}", Value::object());                          // IndexError
//
// Templates are UTF-8; widths, precisions and positions count code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::host {

struct FormatOptions {
  // Longest filled text, in bytes, that a width or precision may make (text that goes in before
  // the padded field counts towards it): a template from data could ask for more than memory.
  std::size_t max_result_bytes = std::size_t{64} << 20;
};

// `tmpl` with every field filled from the map `values`. Raises:
// - KeyError for a key `values` lacks, or an element key a map lacks (message: the key in repr
//   form, `'city'`, or an integer key's digits, `5`);
// - ValueError for a malformed template (a single `{` or `}`, an unclosed field, `{` in a field
//   name, an empty `.name`, `[` without `]`, anything but `.` or `[` after `]`, a conversion other
//   than s/r/a, fields nested deeper than one level in a spec, a spec the value's type refuses, a
//   float precision above 4096), and for a padded field that would make the text longer than
//   `options.max_result_bytes` (refused before it is built);
// - IndexError for a positional field (`{}`, `{0}`: no positional values are given) and for a
//   list or text position past its end;
// - AttributeError for any `.name` accessor (values have no attributes);
// - TypeError for an element access on a value without elements or with a text index on a list or
//   text, for a spec given to null, a list or a map, and when `values` is not a map;
// - OverflowError for a `c` code outside 0..0x10FFFF.
std::string format_named(std::string_view tmpl, const Value& values,
                         const FormatOptions& options = {});

}  // namespace korvel::host

namespace korvel {
using host::format_named;
using host::FormatOptions;
}  // namespace korvel
