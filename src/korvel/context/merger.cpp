#include "korvel/context/merger.hpp"

#include <utility>

namespace korvel::context {

AIContext ContextMerger::merge(MergeSections sections) const {
  return AIContext{.memory = std::move(sections.memory).value_or(MemoryContext{}),
                   .knowledge = std::move(sections.knowledge).value_or(KnowledgeContext{}),
                   .tools = std::move(sections.tools).value_or(ToolContext{}),
                   .workflow = std::move(sections.workflow).value_or(WorkflowContext{}),
                   .user_input = std::move(sections.user_input)};
}

}  // namespace korvel::context
