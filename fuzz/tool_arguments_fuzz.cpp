// Tool-call arguments from outside: a model writes them, and a prompt it has read can steer what
// it writes. The input is "<input schema JSON> NUL <arguments JSON>"; the check, strict or not,
// either answers or raises a host error.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/tools/validators.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [schema_text, arguments_text] =
      korvel::fuzz::split_at_nul(korvel::fuzz::as_text(data, size));
  korvel::Value schema;
  korvel::Value arguments;
  try {
    schema = korvel::json_loads(schema_text);
    arguments = korvel::json_loads(arguments_text);
  } catch (const korvel::host::Exception&) {
    return 0;
  }
  for (const bool strict : {false, true}) {
    try {
      korvel::tools::SchemaValidator({.strict = strict}).check(arguments, schema);
    } catch (const korvel::host::Exception&) {
    }
  }
  return 0;
}
