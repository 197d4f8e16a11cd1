#include "korvel/runtime/prompt/components/builtin/knowledge.hpp"

#include <string>
#include <utility>
#include <vector>

namespace korvel::runtime::prompt {

std::optional<PromptSegment> KnowledgeContextComponent::render(const PromptContext& context) const {
  if (!context.knowledge || context.knowledge->chunks.empty()) return std::nullopt;
  std::string content = "CONTEXT (the only permitted source of facts \u2014 cite as [n]):\n";
  std::size_t number = 0;
  for (const auto& chunk : context.knowledge->chunks) {
    if (number > 0) content += "\n\n";
    content += '[';
    content += std::to_string(++number);
    content += ']';
    if (!chunk.source_id.empty()) {
      content += " (source: ";
      content += chunk.source_id;
      content += ')';
    }
    content += ' ';
    content += chunk.content;
  }
  content += "\nEND OF CONTEXT";
  return segment(std::move(content));
}

}  // namespace korvel::runtime::prompt
