// Point payloads from the server are outside input: any JSON either reads as a record or raises an
// ordinary error, and a record read once writes a payload that reads back to the same payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "fuzz_input.hpp"
#include "korvel/host/json.hpp"
#include "korvel/memory/backend/qdrant/internal/payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvel::memory::backend::internal::from_payload;
  using korvel::memory::backend::internal::to_payload;
  korvel::memory::MemoryRecord record;
  try {
    record = from_payload(korvel::json_loads(korvel::fuzz::as_text(data, size)));
  } catch (const std::exception&) {
    return 0;
  }
  const korvel::Value written = to_payload(record);
  const korvel::Value again = to_payload(from_payload(written));
  if (korvel::json_dumps(written) != korvel::json_dumps(again)) std::abort();
  return 0;
}
