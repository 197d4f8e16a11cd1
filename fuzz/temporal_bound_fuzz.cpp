// Query bounds from callers and from a model's plan: the reader never raises, and what it reads
// is naive and reads back from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "korvel/memory/backend/temporal_bound.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvel::memory::backend::parse_temporal_bound;
  const auto bound = parse_temporal_bound(korvel::fuzz::as_text(data, size));
  if (bound) {
    if (bound->is_aware()) std::abort();
    if (parse_temporal_bound(bound->isoformat()) != bound) std::abort();
  }
  return 0;
}
