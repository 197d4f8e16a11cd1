// Workflow definition maps and conditions over arbitrary input: JSON text of a definition map,
// then NUL, then a condition tested over that map (an empty map when it is not one). Reading
// either answers or raises a KeyError, TypeError or ValueError; a definition that reads writes
// back to a map that reads as an equal definition.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/runtime/workflow/contracts.hpp"
#include "korvel/runtime/workflow/edges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace workflow = korvel::runtime::workflow;
  const auto [definition_text, condition] =
      korvel::fuzz::split_at_nul(korvel::fuzz::as_text(data, size));
  korvel::Value map;
  try {
    map = korvel::json_loads(definition_text);
  } catch (const korvel::host::ValueError&) {
    return 0;
  }
  try {
    const auto definition = workflow::WorkflowDefinition::from_dict(map);
    if (workflow::WorkflowDefinition::from_dict(definition.to_dict()) != definition) std::abort();
  } catch (const korvel::host::KeyError&) {
  } catch (const korvel::host::TypeError&) {
  } catch (const korvel::host::ValueError&) {
  }
  try {
    workflow::matches(condition, map.is_object() ? map : korvel::Value::object());
  } catch (const korvel::host::ValueError&) {  // ill-formed UTF-8 in the condition
  }
  return 0;
}
