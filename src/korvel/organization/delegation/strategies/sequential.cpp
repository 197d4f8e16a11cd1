#include "korvel/organization/delegation/strategies/sequential.hpp"

#include "korvel/organization/delegation/strategies/internal/targets.hpp"

namespace korvel::organization::delegation::strategies {

async::Task<types::DelegationResult> SequentialStrategy::execute(
    types::DelegationRequest request, interfaces::DelegationExecutor executor) {
  const std::vector<std::string> targets = internal::targets_of(request);
  Value step_input = request.task_input.is_object() ? request.task_input : Value::object();
  Value steps = Value::array();
  types::DelegationResult result;
  for (const auto& target : targets) {
    types::DelegationRequest step = request;
    step.target_agent_id = target;
    step.task_input = step_input;
    result = co_await executor(std::move(step));
    steps.push_back(Value{{"target", target}, {"output", result.output}});
    if (result.status != types::DelegationStatus::COMPLETED) break;
    const Value* answer = nullptr;
    if (result.output.is_object()) {
      const auto found = result.output.find("output");
      if (found != result.output.end()) answer = &*found;
    }
    step_input["input"] = answer != nullptr ? *answer : Value("");
  }
  if (!result.metadata.is_object()) result.metadata = Value::object();
  result.metadata["steps"] = std::move(steps);
  co_return result;
}

}  // namespace korvel::organization::delegation::strategies
