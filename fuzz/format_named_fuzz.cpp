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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [tmpl, rest] = korvel::fuzz::split_at_nul(korvel::fuzz::as_text(data, size));
  if (asks_for_a_huge_width(tmpl) || asks_for_a_huge_width(rest)) return 0;
  try {
    korvel::format_named(tmpl, values_of(rest));
  } catch (const korvel::host::Exception&) {
  }
  return 0;
}
