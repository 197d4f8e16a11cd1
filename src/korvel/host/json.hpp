// JSON text in and out, in the host's conventional layouts.
//
// `json_dumps` writes exactly what the host's `json.dumps` writes for the same options (nlohmann's
// own `dump` does not: it has other separators, no ensure-ASCII escapes and no NaN tokens).
// `json_loads` reads what the host's `json.loads` reads, `NaN`/`Infinity`/`-Infinity` included,
// with a nesting limit and a size limit for outside input.
//
//   auto text = json_dumps(Value{{"b", 1}, {"a", "é"}});     // {"b": 1, "a": "\u00e9"}
//   Value v = json_loads(R"({"a": [1, 2.5, NaN]})");
//   auto pretty = json_dumps(v, {.indent = 2, .sort_keys = true});
//
// Strings are UTF-8. A lone surrogate (from a `\ud800` escape) is kept as its three-byte form so
// that it writes back out unchanged; strict UTF-8 consumers must refuse or replace it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

namespace korvel::host {

struct JsonSeparators {
  std::string item = ", ";
  std::string key = ": ";
};

struct JsonDumpOptions {
  // Spaces per nesting level; 0 (or less) puts every item on its own line without indentation;
  // absent writes one line.
  std::optional<int> indent = std::nullopt;
  // Map keys in code-point order instead of insertion order.
  bool sort_keys = false;
  // Non-ASCII (and DEL) as `\uXXXX` escapes, beyond the BMP as surrogate pairs.
  bool ensure_ascii = true;
  // NaN and infinities as `NaN`, `Infinity`, `-Infinity`; when false they raise ValueError.
  bool allow_nan = true;
  // Item and key separators; absent means `", "`/`": "`, or `","`/`": "` when `indent` is set.
  std::optional<JsonSeparators> separators = std::nullopt;
  // Deepest nesting of lists and maps written; by default what `json_loads` reads back. The
  // writer keeps a stack of its own, so any limit is safe to raise.
  size_t max_depth = 1000;
};

// JSON text of `value`, byte for byte as the host's `json.dumps` writes it with the same options
// (floats in repr form, integers in decimal). Raises ValueError for NaN/infinity when `allow_nan`
// is false, for a string that is not UTF-8 and for nesting deeper than `max_depth`, TypeError for
// a binary value.
std::string json_dumps(const Value& value, const JsonDumpOptions& options = {});

struct JsonLoadOptions {
  // Deepest nesting of lists and maps accepted. Any limit is safe to raise: the reader and the
  // walkers of `Value` (copy, `==`, ending, `value_equal`, `repr`, `str_form`, `json_dumps`) keep
  // their own stacks and take any depth. The limit bounds the cost of hostile text and protects
  // the code a value is handed to next, which may walk it recursively.
  size_t max_depth = 1000;
  // Largest text accepted, in bytes.
  size_t max_bytes = size_t{256} << 20;
};

// Bad JSON text. `what()` reads like "Expecting value: line 1 column 1 (char 0)"; positions count
// code points, lines and columns from 1.
class JsonDecodeError : public ValueError {
 public:
  JsonDecodeError(std::string msg, size_t position, size_t line, size_t column);

  std::string_view class_name() const noexcept override { return "JSONDecodeError"; }
  const std::type_info& named_class() const noexcept override { return typeid(JsonDecodeError); }
  // The message without the position.
  const std::string& msg() const noexcept { return msg_; }
  size_t position() const noexcept { return position_; }
  size_t line() const noexcept { return line_; }
  size_t column() const noexcept { return column_; }

 private:
  std::string msg_;
  size_t position_;
  size_t line_;
  size_t column_;
};

// The value of the JSON text `text`. Accepts what the host's `json.loads` accepts: whitespace
// ` \t\n\r`, `NaN`, `Infinity`, `-Infinity`, lone surrogate escapes, duplicate keys (the last
// value wins, in the place of the first). Integers become int64, else uint64, else (beyond 2^64)
// the nearest float; numbers with a fraction or exponent are floats (overflowing to +-inf).
// Raises JsonDecodeError (a ValueError) for bad text, including bytes that are not UTF-8 inside a
// string, a byte-order mark, or nesting deeper than `max_depth`; ValueError for text longer than
// `max_bytes`.
Value json_loads(std::string_view text, const JsonLoadOptions& options = {});

}  // namespace korvel::host

namespace korvel {
using host::json_dumps;
using host::json_loads;
using host::JsonDumpOptions;
using host::JsonLoadOptions;
}  // namespace korvel
