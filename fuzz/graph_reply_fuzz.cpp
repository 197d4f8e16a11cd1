// The graph extraction reply reader over arbitrary text: any reply either gives a fragment or
// raises a ValueError (no JSON, too deep, too large).
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/graph_extraction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    korvel::runtime::knowledge::parse_graph_reply(korvel::fuzz::as_text(data, size), "chunk");
  } catch (const korvel::host::ValueError&) {
  }
  return 0;
}
