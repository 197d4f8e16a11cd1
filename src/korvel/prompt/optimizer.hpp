// The older prompt path's message optimizer: drops messages without content and repeats of an
// earlier message (same role and same trimmed content), and collapses each kept content's white
// space to single blanks. Unrelated to the prompt runtime's token optimizers.
//
//   prompt::PromptOptimizer optimizer;
//   std::vector<core::Message> cleaned = optimizer.optimize(messages);
#pragma once

#include <vector>

#include "korvel/core/types.hpp"

namespace korvel::prompt {

class PromptOptimizer {
 public:
  // With `debug`, each call writes one "prompt_optimized" debug record on the logger
  // "prompt.optimizer".
  explicit PromptOptimizer(bool debug = false);

  // New messages, in order; each kept message keeps its role and metadata.
  std::vector<core::Message> optimize(const std::vector<core::Message>& messages) const;

 private:
  bool debug_;
};

}  // namespace korvel::prompt
