#include "korvel/runtime/prompt/components/builtin/tools.hpp"

#include <string>
#include <utility>
#include <vector>

#include "korvel/host/text.hpp"

namespace korvel::runtime::prompt {

std::optional<PromptSegment> ToolContextComponent::render(const PromptContext& context) const {
  if (!context.tools) return std::nullopt;
  std::vector<std::string> sections;
  if (!context.tools->definitions.empty()) {
    std::string section = "Available tools:";
    for (const auto& definition : context.tools->definitions) {
      section += "\n- ";
      section += definition.name;
      section += ": ";
      section += definition.description;
    }
    sections.push_back(std::move(section));
  }
  std::string results;
  for (const auto& result : context.tools->results) {
    if (!result.success) continue;
    results += "\n- ";
    results += result.tool_name;
    results += ": ";
    results += host::str_form(result.result);
  }
  if (!results.empty()) sections.push_back("Tool results:" + results);
  if (sections.empty()) return std::nullopt;
  std::string content = sections.front();
  if (sections.size() > 1) content += "\n\n" + sections.back();
  return segment(std::move(content));
}

}  // namespace korvel::runtime::prompt
