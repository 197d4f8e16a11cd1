#include "korvel/runtime/prompt/components/builtin/memory.hpp"

#include <string>
#include <utility>
#include <vector>

#include "korvel/host/text.hpp"

namespace korvel::runtime::prompt {

std::optional<PromptSegment> MemoryContextComponent::render(const PromptContext& context) const {
  if (!context.memory || context.memory->memories.empty()) return std::nullopt;
  std::string lessons;
  std::string plain;
  for (const auto& item : context.memory->memories) {
    const Value* source_type = host::find_key(item.metadata, "source_type");
    if (!(source_type && source_type->is_string() && *source_type == "experience")) {
      plain += "\n- ";
      plain += item.content;
      continue;
    }
    std::string label;
    for (const char* key : {"category", "outcome"}) {
      const Value* part = host::find_key(item.metadata, key);
      if (!part || !host::truthy(*part)) continue;
      if (!label.empty()) label += ", ";
      label += host::str_form(*part);
    }
    lessons += label.empty() ? "\n- " : "\n- [" + label + "] ";
    lessons += item.content;
  }
  std::string content;
  if (!lessons.empty()) {
    content =
        "Lessons from past experience \u2014 follow what worked, do not repeat past failures:" +
        lessons;
  }
  if (!plain.empty()) {
    if (!content.empty()) content += "\n\n";
    content += "Relevant memories:" + plain;
  }
  return segment(std::move(content));
}

}  // namespace korvel::runtime::prompt
