#include "korvel/swarm/collaboration/strategies/swarm.hpp"

#include "korvel/swarm/collaboration/internal/participant_runs.hpp"
#include "korvel/swarm/collaboration/strategies/result.hpp"
#include "korvel/swarm/internal/numbers.hpp"

namespace korvel::swarm::collaboration::strategies {

async::Task<types::CollaborationResult> SwarmStrategy::execute(
    types::CollaborationRequest request, ParticipantExecutor executor,
    std::shared_ptr<types::CollaborationSession>) {
  const Value* given =
      request.metadata.is_object() ? host::find_key(request.metadata, "max_rounds") : nullptr;
  std::int64_t max_rounds = given ? swarm::internal::read_int(*given) : 3;
  internal::require_map_task(request.task);
  Value shared = Value::object();
  Value rounds = Value::array();
  for (std::int64_t round = 0; round < max_rounds; ++round) {
    Value round_input = request.task;
    round_input["shared"] = std::move(shared);
    std::vector<Value> outputs =
        co_await internal::run_all(executor, request.participants, std::move(round_input));
    shared = internal::pair_outputs(request.participants, std::move(outputs));
    rounds.push_back(shared);
  }
  Value final_round = rounds.empty() ? Value::object() : rounds.back();
  co_return done(request, Value{{"rounds", std::move(rounds)}, {"final", std::move(final_round)}});
}

}  // namespace korvel::swarm::collaboration::strategies
