// The contract of a prompt transformer: rewrites the prompt text after composition and
// validation. `applicable_capabilities` (absent or empty: every capability) limits the contexts
// `should_apply` accepts, by the context's own capability.
//
//   class Shout : public PromptTransformer {
//    public:
//     std::string name() const override { return "shout"; }
//     std::int64_t priority() const override { return 70; }
//     std::string transform(const std::string& prompt, const PromptContext&) const override {
//       return host::unicode::upper(prompt);
//     }
//   };
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/runtime/prompt/context_types.hpp"

namespace korvel::runtime::prompt {

class PromptTransformer {
 public:
  virtual ~PromptTransformer() = default;

  // The key in a registry and the label the pipeline reports.
  virtual std::string name() const = 0;
  // Lower runs earlier.
  virtual std::int64_t priority() const = 0;
  // The capabilities the transformer is for; absent: every capability.
  virtual std::optional<std::vector<std::string>> applicable_capabilities() const {
    return std::nullopt;
  }
  // The rewritten prompt text.
  virtual std::string transform(const std::string& prompt, const PromptContext& context) const = 0;
  // True when `applicable_capabilities` is absent or empty, else whether it names the context's
  // capability (an absent capability matches none).
  virtual bool should_apply(const PromptContext& context) const;
};

}  // namespace korvel::runtime::prompt
