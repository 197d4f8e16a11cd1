#include "korvel/swarm/collaboration/strategies/marketplace.hpp"

#include "korvel/host/number_text.hpp"
#include "korvel/swarm/collaboration/internal/participant_runs.hpp"
#include "korvel/swarm/collaboration/strategies/result.hpp"

namespace korvel::swarm::collaboration::strategies {

async::Task<types::CollaborationResult> MarketplaceStrategy::execute(
    types::CollaborationRequest request, ParticipantExecutor executor,
    std::shared_ptr<types::CollaborationSession>) {
  if (request.participants.empty()) {
    co_return done(request,
                   Value{{"winner", ""}, {"output", Value::object()}, {"bids", Value::object()}});
  }
  internal::require_map_task(request.task);
  Value bid_input = request.task;
  bid_input["phase"] = "bid";
  std::vector<Value> bids = co_await internal::run_all(executor, request.participants, bid_input);
  Value paired = internal::pair_outputs(request.participants, std::move(bids));
  Value scores = Value::object();
  for (auto it = paired.begin(); it != paired.end(); ++it) {
    const Value* confidence = host::find_key(it.value(), "confidence");
    scores[it.key()] = confidence ? host::py_float(*confidence) : 0.5;
  }
  // The first entry stands until a later one has a strictly smaller (negated score, id).
  auto it = scores.begin();
  std::string winner = it.key();
  double best = it.value().get<double>();
  for (++it; it != scores.end(); ++it) {
    double score = it.value().get<double>();
    if (-score < -best || (-score == -best && it.key() < winner)) {
      winner = it.key();
      best = score;
    }
  }
  Value output = co_await executor(winner, request.task);
  co_return done(
      request,
      Value{{"winner", winner}, {"output", std::move(output)}, {"bids", std::move(scores)}});
}

}  // namespace korvel::swarm::collaboration::strategies
