#include "korvel/swarm/collaboration/strategies/result.hpp"

namespace korvel::swarm::collaboration::strategies {

types::CollaborationResult done(const types::CollaborationRequest& request, Value output,
                                std::string status) {
  return types::CollaborationResult{
      .request_id = request.request_id,
      .status = std::move(status),
      .output = std::move(output),
      .participants = request.participants,
      .metadata = {{"strategy", request.strategy.value()}},
  };
}

}  // namespace korvel::swarm::collaboration::strategies
