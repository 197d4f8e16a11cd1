// YAML documents from outside: any bytes either load or raise a ValueError.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "korvel/config/yaml.hpp"
#include "korvel/host/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    korvel::config::yaml_loads(korvel::fuzz::as_text(data, size));
  } catch (const korvel::host::ValueError&) {
  }
  return 0;
}
