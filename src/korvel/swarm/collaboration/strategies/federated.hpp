// `FederatedStrategy`: the task split among the participants, all running at once on their own
// share. Shares come from metadata "partitions" (participant id -> its input; the whole task for
// ids it does not name), else a round-robin deal of the task's "items" list, else the whole task
// for everyone. "partitions" in the output maps each participant to its output.
//
//   FederatedStrategy federated;
//   request.task["items"] = Value::array({1, 2, 3, 4, 5});   // with participants a, b:
//   auto result = co_await federated.execute(request, executor, session);   // a: 1 3 5, b: 2 4
#pragma once

#include "korvel/host/ordered_map.hpp"
#include "korvel/swarm/interfaces/collaboration.hpp"

namespace korvel::swarm::collaboration::strategies {

// Each participant's input, in participant order. ValueError when a participant is listed twice
// (one of its shares would reach nobody); TypeError when items are dealt from a task that is not
// a map.
OrderedMap<std::string, Value> partition(const types::CollaborationRequest& request);

class FederatedStrategy : public interfaces::CollaborationStrategy {
 public:
  std::string name() const override { return "federated"; }
  // Errors of `partition` come before any run. A failing run fails the strategy once the other
  // runs have been cancelled and have ended.
  async::Task<types::CollaborationResult> execute(
      types::CollaborationRequest request, ParticipantExecutor executor,
      std::shared_ptr<types::CollaborationSession> session) override;
};

}  // namespace korvel::swarm::collaboration::strategies
