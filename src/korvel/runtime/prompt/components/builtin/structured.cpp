#include "korvel/runtime/prompt/components/builtin/structured.hpp"

#include <string>
#include <utility>
#include <vector>

#include "korvel/host/json.hpp"

namespace korvel::runtime::prompt {

std::optional<PromptSegment> StructuredOutputComponent::render(const PromptContext& context) const {
  if (!context.output || !context.output->structured_schema ||
      !host::truthy(*context.output->structured_schema)) {
    return std::nullopt;
  }
  return segment("Output schema:\n" +
                 host::json_dumps(*context.output->structured_schema, {.indent = 2}));
}

}  // namespace korvel::runtime::prompt
