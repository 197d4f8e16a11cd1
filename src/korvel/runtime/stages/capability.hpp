// Third stage: reads the run's capability hints and writes the capability type (default "chat")
// and, where hinted, the provider, model and agent into the context.
//
// Hints come from the context's extensions entry "capability_hints" when that is not empty,
// otherwise from the request's metadata entry "capability_hints"; the two are never merged.
//
//   core::Request request{.id = "r1", .metadata = {{"capability_hints", {{"type", "embed"}}}}};
#pragma once

#include <string_view>

#include "korvel/runtime/stages/base.hpp"

namespace korvel::runtime {

// Well-known capability types; the stage writes whatever the hints say.
struct CapabilityType {
  static constexpr std::string_view CHAT = "chat";
  static constexpr std::string_view COMPLETE = "complete";
  static constexpr std::string_view EMBED = "embed";
  static constexpr std::string_view SEARCH = "search";
  static constexpr std::string_view TOOL = "tool";
  static constexpr std::string_view WORKFLOW = "workflow";
};

// Hints that are not a map make `execute` raise TypeError.
class CapabilityResolutionStage : public Stage {
 public:
  std::string name() const override { return "capability_resolution"; }
  std::int64_t priority() const override { return 30; }
  async::Task<StageResult> execute(RuntimeContext& context, NextStage next_stage) override;
};

}  // namespace korvel::runtime
