// The last step of a prompt request: a composed prompt and its accounting as a `PromptBundle`.
//
// `build` fills the validation verdict, its warnings and the elapsed time with neutral values
// (true, none, 0.0); the prompt runtime sets them afterwards. The context summary is all zero and
// only `total_tokens` of the token estimation is set.
//
//   PromptBundle bundle = BundleBuilder().build(raw, sources, context, {"normalize"}, {});
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/prompt/context_types.hpp"
#include "korvel/runtime/prompt/types.hpp"

namespace korvel::runtime::prompt {

class BundleBuilder {
 public:
  // `context` is accepted for the record and not read.
  PromptBundle build(RawPrompt raw, SourceMap source_map, const PromptContext& context,
                     std::vector<std::string> transformers_applied,
                     std::vector<std::string> optimizations_applied) const;
};

}  // namespace korvel::runtime::prompt
