#include "korvel/organization/delegation/strategies/conditional.hpp"

#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"

namespace korvel::organization::delegation::strategies {

namespace {

const Value& entry_of(const Value& map, const std::string& key) {
  static const Value null;
  if (!map.is_object()) return null;
  const auto found = map.find(key);
  return found == map.end() ? null : *found;
}

types::DelegationResult failed(const types::DelegationRequest& request, std::string error) {
  return types::DelegationResult{.delegation_id = request.delegation_id,
                                 .status = types::DelegationStatus::FAILED,
                                 .error = std::move(error)};
}

}  // namespace

async::Task<types::DelegationResult> ConditionalStrategy::execute(
    types::DelegationRequest request, interfaces::DelegationExecutor executor) {
  const Value& condition = entry_of(request.metadata, "condition");
  if (!condition.is_object() || !condition.contains("field")) {
    co_return failed(request, "conditional delegation: malformed 'condition' metadata");
  }
  const Value& field = condition["field"];
  const Value& actual =
      field.is_string() ? entry_of(request.task_input, field.get<std::string>()) : Value();
  const bool matched = host::value_equal(actual, entry_of(condition, "equals"));
  const Value& target = entry_of(condition, matched ? "then" : "else");
  if (!host::truthy(target)) {
    co_return failed(request, "conditional delegation: no target for branch");
  }
  request.target_agent_id = target.is_string() ? target.get<std::string>() : host::str_form(target);
  co_return co_await executor(std::move(request));
}

}  // namespace korvel::organization::delegation::strategies
