// The metadata filter language over arbitrary JSON: filter text, then NUL, then metadata text
// (an empty map when absent). Any pair either answers or raises a ValueError or a TypeError.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/runtime/knowledge/filters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [filter_text, metadata_text] =
      korvel::fuzz::split_at_nul(korvel::fuzz::as_text(data, size));
  korvel::Value filter;
  korvel::Value metadata = korvel::Value::object();
  try {
    filter = korvel::json_loads(filter_text);
    if (!metadata_text.empty()) metadata = korvel::json_loads(metadata_text);
  } catch (const korvel::host::ValueError&) {
    return 0;
  }
  try {
    korvel::runtime::knowledge::matches(metadata, filter);
  } catch (const korvel::host::ValueError&) {
  } catch (const korvel::host::TypeError&) {
  }
  return 0;
}
