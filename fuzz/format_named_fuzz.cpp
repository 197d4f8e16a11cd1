// Templates from outside filled by named fields, as the prompt node fills them. The input is
// "<template> NUL <JSON map of values>" (a fixed map of every kind of value when the rest is no
// JSON map). Filling returns or raises a host error; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/format_named.hpp"
#include "korvel/host/internal/format_spec.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/json.hpp"

namespace {

korvel::Value values_of(std::string_view text) {
  try {
    korvel::Value values = korvel::json_loads(text);
    if (values.is_object()) return values;
  } catch (const korvel::host::ValueError&) {
  }
  korvel::Value values{{"s", "h\u00e9llo"},
                       {"i", -42},
                       {"u", 18446744073709551615u},
                       {"f", 3.25},
                       {"b", true},
                       {"n", nullptr},
                       {"l", {"a", 1, 2.5}},
                       {"m", {{"k", "v"}, {"w", 5}}},
                       {"w", 7}};
  values["inf"] = std::numeric_limits<double>::infinity();
  return values;
}

// True when `text` holds a run of more than five decimal digits (of any script). A width asks for
// that many characters by design, as the host's formatting does: a template may ask for
// gigabytes, which is no fault but would pass the fuzzer's memory limit.
bool asks_for_a_huge_width(std::string_view text) {
  std::size_t run = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step =
        korvel::host::internal::decode_utf8(text, pos, korvel::host::internal::Surrogates::allow);
    const bool digit = step.fault == korvel::host::internal::Utf8Fault::none &&
                       korvel::host::internal::decimal_value(step.code_point) >= 0;
    run = digit ? run + 1 : 0;
    if (run > 5) return true;
    pos += step.fault == korvel::host::internal::Utf8Fault::none ? step.length : 1;
  }
  return false;
}

// True when a field's spec is built from a nested field beside digits or from two nested fields
// ("{s:{w}000}", "{s:{w}{w}}"): such a spec composes a width the digit check above cannot see.
bool composes_a_width(std::string_view text) {
  int depth = 0;
  int nested = 0;
  bool digits = false;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    const bool doubled = pos + 1 < text.size() && text[pos + 1] == c;
    if (depth == 0 && (c == '{' || c == '}') && doubled) {
      ++pos;  // an escaped brace
    } else if (c == '{') {
      if (depth == 1) ++nested;
      ++depth;
    } else if (c == '}' && depth > 0) {
      if (depth == 1 && nested > 0 && (nested > 1 || digits)) return true;
      if (depth == 1) {
        nested = 0;
        digits = false;
      }
      --depth;
    } else if (depth == 1 && static_cast<unsigned char>(c) >= 0x80) {
      digits = true;  // a digit of another script, or not: either way a width may hide in it
    } else if (depth == 1 && c >= '0' && c <= '9') {
      digits = true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [tmpl, rest] = korvel::fuzz::split_at_nul(korvel::fuzz::as_text(data, size));
  if (asks_for_a_huge_width(tmpl) || asks_for_a_huge_width(rest) || composes_a_width(tmpl)) {
    return 0;
  }
  try {
    korvel::format_named(tmpl, values_of(rest));
  } catch (const korvel::host::Exception&) {
  }
  return 0;
}
