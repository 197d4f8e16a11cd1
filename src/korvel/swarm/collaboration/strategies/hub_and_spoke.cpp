#include "korvel/swarm/collaboration/strategies/hub_and_spoke.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/swarm/collaboration/internal/participant_runs.hpp"
#include "korvel/swarm/collaboration/strategies/result.hpp"

namespace korvel::swarm::collaboration::strategies {

namespace {

std::string choose_hub(const types::CollaborationRequest& request) {
  const Value* named =
      request.metadata.is_object() ? host::find_key(request.metadata, "hub") : nullptr;
  if (!named || !host::truthy(*named)) return request.participants.front();
  if (!named->is_string()) {
    throw TypeError(std::string("metadata 'hub' must name a participant as text, not ") +
                    std::string(host::type_name(*named)));
  }
  return named->get<std::string>();
}

}  // namespace

async::Task<types::CollaborationResult> HubAndSpokeStrategy::execute(
    types::CollaborationRequest request, ParticipantExecutor executor,
    std::shared_ptr<types::CollaborationSession>) {
  if (request.participants.empty()) {
    co_return done(request, Value{{"hub", Value::object()}, {"spokes", Value::object()}});
  }
  std::string hub = choose_hub(request);
  std::vector<std::string> spokes;
  for (const std::string& participant : request.participants) {
    if (participant != hub) spokes.push_back(participant);
  }
  std::vector<Value> outputs = co_await internal::run_all(executor, spokes, request.task);
  Value spoke_map = internal::pair_outputs(spokes, std::move(outputs));
  internal::require_map_task(request.task);
  Value hub_input = request.task;
  hub_input["spoke_outputs"] = spoke_map;
  Value hub_output = co_await executor(hub, std::move(hub_input));
  co_return done(request, Value{{"hub", std::move(hub_output)}, {"spokes", std::move(spoke_map)}});
}

}  // namespace korvel::swarm::collaboration::strategies
