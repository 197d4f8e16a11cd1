// `done`: the result every collaboration strategy returns, built from its request and output.
//
//   types::CollaborationResult result = done(request, Value{{"answers", answers}});
//   result.metadata["strategy"];   // the request's strategy as text, e.g. "peer_to_peer"
#pragma once

#include <string>

#include "korvel/host/value.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::collaboration::strategies {

// The request's id and participants, `output` and `status` as given (nothing is checked), and
// metadata holding only "strategy".
types::CollaborationResult done(const types::CollaborationRequest& request, Value output,
                                std::string status = "completed");

}  // namespace korvel::swarm::collaboration::strategies
