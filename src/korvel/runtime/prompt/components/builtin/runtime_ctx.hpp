// The user and session of the request: "Runtime context:" with "User ID: .." and "Session ID:
// .." lines for the runtime attributes `user_id` and `session_id` that are not empty.
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<RuntimeContextComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class RuntimeContextComponent : public PromptComponent {
 public:
  std::string name() const override { return "runtime_context"; }
  std::int64_t priority() const override { return 75; }
  bool required() const override { return false; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
