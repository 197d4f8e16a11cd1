// The built-in whitespace normalizer: three or more line feeds in a row become two, two or more
// spaces one, and leading and trailing white space is removed. Tabs, carriage returns and other
// white space inside the text stay.
//
//   NormalizeTransformer().transform("a\n\n\n\nb  c ", context);   // "a\n\nb c"
#pragma once

#include "korvel/runtime/prompt/transformers/base.hpp"

namespace korvel::runtime::prompt {

class NormalizeTransformer : public PromptTransformer {
 public:
  std::string name() const override { return "normalize"; }
  std::int64_t priority() const override { return 60; }
  std::string transform(const std::string& prompt, const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
