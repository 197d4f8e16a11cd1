#include "korvel/runtime/prompt/transformers/base.hpp"

#include <algorithm>

namespace korvel::runtime::prompt {

bool PromptTransformer::should_apply(const PromptContext& context) const {
  auto capabilities = applicable_capabilities();
  if (!capabilities || capabilities->empty()) return true;
  if (!context.capability) return false;
  return std::find(capabilities->begin(), capabilities->end(), *context.capability) !=
         capabilities->end();
}

}  // namespace korvel::runtime::prompt
