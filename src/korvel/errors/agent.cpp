#include "korvel/errors/agent.hpp"

#include <fmt/format.h>

namespace korvel::errors {

AgentNotFoundError::AgentNotFoundError(std::string_view id)
    : AgentError(fmt::format("Agent {} not found", single_quoted(id)), "AGENT_NOT_FOUND",
                 {{"id", cleaned(id)}}) {}

}  // namespace korvel::errors
