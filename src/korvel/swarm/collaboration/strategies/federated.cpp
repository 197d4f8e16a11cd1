#include "korvel/swarm/collaboration/strategies/federated.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/collaboration/internal/participant_runs.hpp"
#include "korvel/swarm/collaboration/strategies/result.hpp"

namespace korvel::swarm::collaboration::strategies {

OrderedMap<std::string, Value> partition(const types::CollaborationRequest& request) {
  const std::vector<std::string>& participants = request.participants;
  host::TextHashSet seen;
  for (const std::string& participant : participants) {
    if (!seen.insert(participant).second) {
      throw ValueError("a federated collaboration lists participant " +
                       host::repr_string(participant) + " more than once");
    }
  }
  OrderedMap<std::string, Value> assignments;
  const Value* explicit_ =
      request.metadata.is_object() ? host::find_key(request.metadata, "partitions") : nullptr;
  if (explicit_ && explicit_->is_object()) {
    for (const std::string& participant : participants) {
      const Value* own = host::find_key(*explicit_, participant);
      assignments.insert_or_assign(participant, own ? *own : request.task);
    }
    return assignments;
  }
  internal::require_map_task(request.task);
  const Value* items = host::find_key(request.task, "items");
  if (items && items->is_array() && !participants.empty()) {
    std::vector<Value> chunks(participants.size(), Value::array());
    for (std::size_t i = 0; i < items->size(); ++i) {
      chunks[i % participants.size()].push_back((*items)[i]);
    }
    for (std::size_t k = 0; k < participants.size(); ++k) {
      Value share = request.task;
      share["items"] = std::move(chunks[k]);
      assignments.insert_or_assign(participants[k], std::move(share));
    }
    return assignments;
  }
  for (const std::string& participant : participants) {
    assignments.insert_or_assign(participant, request.task);
  }
  return assignments;
}

async::Task<types::CollaborationResult> FederatedStrategy::execute(
    types::CollaborationRequest request, ParticipantExecutor executor,
    std::shared_ptr<types::CollaborationSession>) {
  OrderedMap<std::string, Value> assignments = partition(request);
  std::vector<Value> inputs;
  inputs.reserve(request.participants.size());
  for (const std::string& participant : request.participants) {
    inputs.push_back(assignments.at(participant));
  }
  std::vector<Value> outputs =
      co_await internal::run_each(std::move(executor), request.participants, std::move(inputs));
  Value merged = internal::pair_outputs(request.participants, std::move(outputs));
  co_return done(request, Value{{"partitions", std::move(merged)}});
}

}  // namespace korvel::swarm::collaboration::strategies
