// The older prompt path: an assembled `AIContext` straight into a list of core messages.
//
// One system message (the instruction, then the sections present: relevant memory, knowledge,
// tool results), one message per entry of the conversation history, then the user's input.
// Documents and tool results are written in their text form, a map as {'k': 'v'}.
//
//   prompt::PromptBuilder builder("You plan memory lookups.");
//   std::vector<core::Message> messages = builder.build(context);
#pragma once

#include <string>
#include <vector>

#include "korvel/context/base.hpp"
#include "korvel/core/types.hpp"

namespace korvel::prompt {

class PromptBuilder {
 public:
  // With `debug`, each build writes one "prompt_built" debug record on the logger
  // "prompt.builder".
  explicit PromptBuilder(std::string system_instruction = "You are a helpful assistant.",
                         bool debug = false);

  std::vector<core::Message> build(const context::AIContext& context) const;

 private:
  std::string system_instruction_;
  bool debug_;
};

}  // namespace korvel::prompt
