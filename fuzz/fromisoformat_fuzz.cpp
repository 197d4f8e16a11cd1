// ISO-8601 text from outside: it either reads or raises a ValueError, and what reads writes back
// as text that reads as the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/timestamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvel::Timestamp stamp;
  try {
    stamp = korvel::Timestamp::fromisoformat(korvel::fuzz::as_text(data, size));
  } catch (const korvel::host::ValueError&) {
    return 0;
  }
  if (korvel::Timestamp::fromisoformat(stamp.isoformat()) != stamp) std::abort();
  return 0;
}
