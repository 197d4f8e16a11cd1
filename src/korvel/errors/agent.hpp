// Errors of agents.
//
// `AgentError` is the family base; only `AgentNotFoundError` fixes a code and a message. The
// other four differ from one another only by class: whoever raises one gives the message and,
// if wanted, a code and details.
//
//   try {
//     registry.get("planner");
//   } catch (const korvel::errors::AgentNotFoundError& e) {
//     e.details()["id"];  // "planner"
//   }
#pragma once

#include <string_view>

#include "korvel/errors/base.hpp"

namespace korvel::errors {

// Base of every agent failure; takes the root error's message, code and details.
KORVEL_DECLARE_ERROR(AgentError, KorvelError);

// No agent is registered under `id`. Code "AGENT_NOT_FOUND", details {"id"}.
class AgentNotFoundError : public AgentError {
 public:
  explicit AgentNotFoundError(std::string_view id);
  std::string_view class_name() const noexcept override { return "AgentNotFoundError"; }
};

KORVEL_DECLARE_ERROR(AgentExecutionError, AgentError);
KORVEL_DECLARE_ERROR(AgentTimeoutError, AgentError);
KORVEL_DECLARE_ERROR(AgentMaxIterationsError, AgentError);
KORVEL_DECLARE_ERROR(AgentCancellationError, AgentError);

}  // namespace korvel::errors
