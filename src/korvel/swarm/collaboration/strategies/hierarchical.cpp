#include "korvel/swarm/collaboration/strategies/hierarchical.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/swarm/collaboration/internal/participant_runs.hpp"
#include "korvel/swarm/collaboration/strategies/result.hpp"

namespace korvel::swarm::collaboration::strategies {

namespace {

[[noreturn]] void refuse_levels(const Value& levels) {
  throw TypeError(std::string("metadata 'levels' must be a list of lists of participant ids, "
                              "not ") +
                  levels.dump());
}

std::vector<std::vector<std::string>> levels_of(const types::CollaborationRequest& request) {
  const Value* given =
      request.metadata.is_object() ? host::find_key(request.metadata, "levels") : nullptr;
  if (!given || !host::truthy(*given)) return {request.participants};
  if (!given->is_array()) refuse_levels(*given);
  std::vector<std::vector<std::string>> levels;
  for (const Value& level : *given) {
    if (!level.is_array()) refuse_levels(*given);
    std::vector<std::string>& ids = levels.emplace_back();
    for (const Value& id : level) {
      if (!id.is_string()) refuse_levels(*given);
      ids.push_back(id.get<std::string>());
    }
  }
  return levels;
}

}  // namespace

async::Task<types::CollaborationResult> HierarchicalStrategy::execute(
    types::CollaborationRequest request, ParticipantExecutor executor,
    std::shared_ptr<types::CollaborationSession>) {
  std::vector<std::vector<std::string>> levels = levels_of(request);
  internal::require_map_task(request.task);
  Value children = Value::object();
  Value tiers = Value::array();
  for (const std::vector<std::string>& level : levels) {
    Value level_input = request.task;
    level_input["children"] = std::move(children);
    std::vector<Value> outputs =
        co_await internal::run_all(executor, level, std::move(level_input));
    children = internal::pair_outputs(level, std::move(outputs));
    tiers.push_back(children);
  }
  Value root = tiers.empty() ? Value::object() : tiers.back();
  co_return done(request, Value{{"root", std::move(root)}, {"tiers", std::move(tiers)}});
}

}  // namespace korvel::swarm::collaboration::strategies
