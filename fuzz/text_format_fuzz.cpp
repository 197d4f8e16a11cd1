// Templates from outside, filled by the host's `%` operator and by `{name}` filling. The input
// is "<template> NUL <JSON arguments>"; a JSON list gives the `%` arguments one by one, anything
// else is one argument (text when it is not JSON). Either call returns or raises a host error.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"

namespace {

korvel::Value arguments_of(std::string_view text) {
  try {
    return korvel::json_loads(text);
  } catch (const korvel::host::ValueError&) {
    return korvel::Value(std::string(text));
  }
}

// True when `text` holds a run of more than five digits. A width asks for that many characters
// by design, as the host's `%` does: a template may ask for gigabytes, which is no fault but
// would pass the fuzzer's memory limit, so runs are kept to widths below 100,000.
bool asks_for_a_huge_width(std::string_view text) {
  std::size_t run = 0;
  for (const char c : text) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run > 5) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [tmpl, rest] = korvel::fuzz::split_at_nul(korvel::fuzz::as_text(data, size));
  if (asks_for_a_huge_width(tmpl) || asks_for_a_huge_width(rest)) return 0;
  const korvel::Value args = arguments_of(rest);
  std::vector<korvel::Value> positional;
  if (args.is_array()) {
    positional.assign(args.begin(), args.end());
  } else {
    positional.push_back(args);
  }
  try {
    korvel::percent_format(tmpl, positional);
  } catch (const korvel::host::Exception&) {
  }
  try {
    korvel::format_template(tmpl, args);
  } catch (const korvel::host::Exception&) {
  }
  return 0;
}
