// The swarm section of a configuration from outside: any JSON either coerces into settings or is
// refused with the documented errors, and its notes never fail.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/config.hpp"
#include "korvel/swarm/types/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = korvel::fuzz::as_text(data, size);
  korvel::Value section = korvel::Value::parse(text, nullptr, /*allow_exceptions=*/false);
  if (section.is_discarded()) return 0;
  korvel::swarm::unhonoured_notes(section);
  try {
    korvel::swarm::coerce(section);
  } catch (const korvel::swarm::types::SwarmError& e) {
    if (e.code() != "SWARM_CONFIG_INVALID") __builtin_trap();
  } catch (const korvel::host::TypeError&) {
    if (section.is_object()) __builtin_trap();  // a map is refused only field by field
  }
  return 0;
}
