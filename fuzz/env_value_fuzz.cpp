// KORVEL_ environment values from outside: typing any text never fails, and an override of a
// top-level field either loads or is refused by validation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "korvel/config/internal/env_value.hpp"
#include "korvel/config/loader.hpp"
#include "korvel/errors/config.hpp"
#include "korvel/host/errors.hpp"

namespace {

// Fields of every kind: text, enumeration, boolean, integer, section.
constexpr const char* kOverridden[] = {"KORVEL_APP_NAME", "KORVEL_ENVIRONMENT", "KORVEL_DEBUG",
                                       "KORVEL_PORT", "KORVEL_LOGGING"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = korvel::fuzz::as_text(data, size);
  korvel::config::internal::cast_env_value(text);

  // An environment value ends at its first NUL.
  if (size == 0) return 0;
  const char* name = kOverridden[data[0] % std::size(kOverridden)];
  const std::string value(korvel::fuzz::split_at_nul(text.substr(1)).first);
  ::setenv(name, value.c_str(), 1);
  try {
    korvel::config::ConfigLoader().load();
  } catch (const korvel::errors::ConfigValidationError&) {
  } catch (const korvel::host::ValueError&) {
  }
  ::unsetenv(name);
  return 0;
}
