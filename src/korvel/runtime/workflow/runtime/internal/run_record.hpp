// How a run record is kept in step with its live context, and the checkpoint it saves.
#pragma once

#include <cstdint>
#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/workflow/contracts.hpp"

namespace korvel::runtime::workflow::internal {

// Node name to a copy of the output map of each node whose latest output succeeded, in the
// order the context first recorded the nodes.
Value successful_outputs(const WorkflowContext& context);

// Makes `into` a copy of the engine's live visit counts (the extension "_visits"; none: empty).
void copy_visits(const WorkflowContext& context, host::OrderedMap<std::string, std::int64_t>& into);

// The record's checkpoint state followed by the caller of its run ("user_id", "session_id",
// "tenant_id", each null when absent), so a resume from the store keeps the caller, and, while
// the run goes on, where it stands ("frontier", from the engine), so a run whose process died
// can be recovered exactly.
Value checkpoint_of(const WorkflowInstance& record);

// The caller a checkpoint state names (absent keys read as absent).
struct RunCaller {
  std::optional<std::string> user_id{};
  std::optional<std::string> session_id{};
  std::optional<std::string> tenant_id{};
};
RunCaller caller_of(const Value& state);
RunCaller caller_of(const WorkflowInstance& record);

}  // namespace korvel::runtime::workflow::internal
