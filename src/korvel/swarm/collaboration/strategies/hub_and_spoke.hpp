// `HubAndSpokeStrategy`: every participant but the hub works on the task at once (the spokes);
// then the hub works on it with the spokes' outputs under "spoke_outputs". The hub is the text
// under metadata "hub" when that entry is non-empty, else the first participant.
//
//   HubAndSpokeStrategy hub;
//   auto result = co_await hub.execute(request, executor, session);
//   result.output["hub"];      // the hub's output
//   result.output["spokes"];   // spoke id -> its output
#pragma once

#include "korvel/swarm/interfaces/collaboration.hpp"

namespace korvel::swarm::collaboration::strategies {

class HubAndSpokeStrategy : public interfaces::CollaborationStrategy {
 public:
  std::string name() const override { return "hub_and_spoke"; }
  // A failing spoke fails the strategy (the other spokes cancelled and ended) and the hub never
  // runs. TypeError when metadata "hub" is set to something other than text.
  async::Task<types::CollaborationResult> execute(
      types::CollaborationRequest request, ParticipantExecutor executor,
      std::shared_ptr<types::CollaborationSession> session) override;
};

}  // namespace korvel::swarm::collaboration::strategies
