// Selection-model files from outside: a payload either loads into a model that scores a
// fifteen-feature vector, or is refused with a host error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/memory/selection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const korvel::Value payload = korvel::host::json_loads(korvel::fuzz::as_text(data, size));
    const auto model = korvel::memory::LinearDecisionModel::from_mapping(payload);
    model.score(std::vector<double>(korvel::memory::FEATURE_NAMES.size(), 1.0));
  } catch (const korvel::host::Exception&) {
  }
  return 0;
}
