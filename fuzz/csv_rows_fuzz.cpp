// CSV text from outside: any UTF-8 text gives rows without crashing, and a cell above the limit
// is a ValueError, nothing else.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/loaders/internal/csv_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)korvel::runtime::knowledge::loaders::internal::csv_to_text(
        korvel::fuzz::as_text(data, size));
  } catch (const korvel::ValueError&) {
  }
  return 0;
}
