// Templates from outside filled by named fields, as the prompt node fills them. The input is
// "<template> NUL <JSON map of values>" (a fixed map of every kind of value when the rest is no
// JSON map). Filling returns or raises a host error; nothing else may happen, whatever width or
// precision the template asks for.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/format_named.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [tmpl, rest] = korvel::fuzz::split_at_nul(korvel::fuzz::as_text(data, size));
  try {
    // A small cap on padding keeps each run quick; what it refuses is refused at any cap.
    korvel::format_named(tmpl, values_of(rest), {.max_result_bytes = 1 << 20});
  } catch (const korvel::host::Exception&) {
  }
  return 0;
}
