// Joining separately gathered sections into one `AIContext`, with a new empty section for each
// one not supplied (so readers never meet an absent section).
//
//   AIContext context = ContextMerger().merge({.memory = memory, .user_input = question});
#pragma once

#include <optional>
#include <string>

#include "korvel/context/base.hpp"

namespace korvel::context {

// The sections to merge; each is optional.
struct MergeSections {
  std::optional<MemoryContext> memory{};
  std::optional<KnowledgeContext> knowledge{};
  std::optional<ToolContext> tools{};
  std::optional<WorkflowContext> workflow{};
  std::string user_input{};
};

class ContextMerger {
 public:
  // A new AIContext: supplied sections as they are (empty ones included), absent ones empty,
  // `user_input` unchanged; conversation and metadata at their defaults.
  AIContext merge(MergeSections sections = {}) const;
};

}  // namespace korvel::context
