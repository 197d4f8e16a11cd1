// Text forms of values: the host display form (`repr`), the plain form (`str_form`), `{name}`
// templates and printf-style log templates. Every area writes values as text through these.
//
//   auto a = repr(Value{{"k", 1}, {"s", "it's"}});              // {'k': 1, 's': "it's"}
//   auto b = repr_float(1e16);                                  // 1e+16
//   auto c = format_template("Hi {name}!", {{"name", "Ann"}});  // Hi Ann!
//   auto d = percent_format("%s took %.1f ms", {"step", 12.34});  // step took 12.3 ms
//
// Strings are UTF-8. Where a string holds bytes that are not valid UTF-8 (which the host's own
// strings cannot), `repr` shows each such byte as `\xNN` rather than failing, so a display form can
// always be written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::host {

// The host display form: `None`, `True`/`False`, integers in decimal, floats as `repr_float`,
// strings as `repr_string`, lists `[1, 'a']`, maps `{'k': 1}` (keys in insertion order), bytes
// `b'..'`.
std::string repr(const Value& value);

// A string in display form: quoted with `'`, or with `"` when it holds `'` and no `"`; `\\`, the
// quote, `\t`, `\n`, `\r` escaped; other non-printable code points as `\xNN`, `\uNNNN` or
// `\UNNNNNNNN`; printable ones (letters, marks, symbols, ... as the host's Unicode 14 tables
// classify them) as they are.
std::string repr_string(std::string_view text);

// A float in display form: the shortest text that reads back as the same float, positional from
// 1e-4 up to below 1e16 (always with a fractional digit: `1.0`), exponent form outside (`1e-05`,
// `1.5e+16`); `inf`, `-inf`, `nan`; `-0.0`.
std::string repr_float(double value);

// The plain text form: a string as it is; anything else as `repr`.
std::string str_form(const Value& value);

// Fills `{name}` fields of `tmpl` from the map `values`, each value in plain text form; `{{` and
// `}}` stand for literal braces. Raises KeyError (message: the name in repr form) for a name absent
// from `values`, ValueError for a malformed template (single `{` or `}`, an empty or positional
// field like `{0}`, or one with a conversion, format spec, attribute or index), TypeError when
// `values` is not a map.
std::string format_template(std::string_view tmpl, const Value& values);

// The host's `%` operator: `tmpl % args`. Conversions `%s` (plain form), `%r` (repr), `%a` (repr
// with non-ASCII escaped), `%d`/`%i`/`%u`, `%x`/`%X`/`%o`, `%e`/`%E`/`%f`/`%F`/`%g`/`%G`, `%c`,
// `%%`, with flags `-+ #0`, width and precision (either may be `*`), and `%(name)s` keys when
// `args` is one map. Raises TypeError when the argument count or an argument's kind does not fit,
// ValueError for a malformed template or a numeric precision above 4096, KeyError for a missing
// key, OverflowError for an infinite float given to an integer conversion and for a `%c` code
// outside 0..0x10FFFF.
std::string percent_format(std::string_view tmpl, const std::vector<Value>& args);

}  // namespace korvel::host

namespace korvel {
using host::format_template;
using host::percent_format;
using host::repr;
using host::str_form;
}  // namespace korvel
