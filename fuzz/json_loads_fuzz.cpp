// JSON text from outside: any bytes either load or raise a ValueError; what loads writes back.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "korvel/host/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvel::Value value;
  try {
    value = korvel::json_loads(korvel::fuzz::as_text(data, size));
  } catch (const korvel::host::ValueError&) {
    return 0;
  }
  korvel::json_dumps(value);
  korvel::json_dumps(value, {.indent = 2, .sort_keys = true});
  return 0;
}
