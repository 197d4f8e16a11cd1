#include "korvel/swarm/collaboration/internal/participant_runs.hpp"

#include "korvel/async/gather.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::swarm::collaboration::internal {

async::Task<std::vector<Value>> run_all(ParticipantExecutor executor,
                                        std::vector<std::string> participants, Value input) {
  std::vector<async::Task<Value>> runs;
  runs.reserve(participants.size());
  for (const std::string& participant : participants) runs.push_back(executor(participant, input));
  co_return co_await async::gather(std::move(runs));
}

async::Task<std::vector<Value>> run_each(ParticipantExecutor executor,
                                         std::vector<std::string> participants,
                                         std::vector<Value> inputs) {
  std::vector<async::Task<Value>> runs;
  runs.reserve(participants.size());
  for (std::size_t i = 0; i < participants.size(); ++i) {
    runs.push_back(executor(participants[i], std::move(inputs[i])));
  }
  co_return co_await async::gather(std::move(runs));
}

Value pair_outputs(const std::vector<std::string>& participants, std::vector<Value> outputs) {
  if (participants.size() != outputs.size()) {
    throw ValueError("collaboration step ran " + std::to_string(participants.size()) +
                     " participants but got " + std::to_string(outputs.size()) + " outputs");
  }
  Value paired = Value::object();
  paired.get_ref<Value::object_t&>().reserve(participants.size());
  for (std::size_t i = 0; i < participants.size(); ++i) {
    paired[participants[i]] = std::move(outputs[i]);
  }
  return paired;
}

void require_map_task(const Value& task) {
  if (!task.is_object()) {
    throw TypeError(std::string("the collaboration task must be a map, not ") +
                    std::string(host::type_name(task)));
  }
}

}  // namespace korvel::swarm::collaboration::internal
