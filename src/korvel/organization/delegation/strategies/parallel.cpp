#include "korvel/organization/delegation/strategies/parallel.hpp"

#include <vector>

#include "korvel/async/gather.hpp"
#include "korvel/host/text.hpp"
#include "korvel/organization/delegation/strategies/internal/targets.hpp"

namespace korvel::organization::delegation::strategies {

async::Task<types::DelegationResult> ParallelStrategy::execute(
    types::DelegationRequest request, interfaces::DelegationExecutor executor) {
  const std::vector<std::string> targets = internal::targets_of(request);
  std::vector<async::Task<types::DelegationResult>> runs;
  runs.reserve(targets.size());
  for (const auto& target : targets) {
    types::DelegationRequest copy = request;
    copy.target_agent_id = target;
    runs.push_back(executor(std::move(copy)));
  }
  std::vector<types::DelegationResult> answers = co_await async::gather(std::move(runs));

  Value results = Value::object();
  Value failed = Value::array();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    results[targets[i]] = answers[i].output;
    if (answers[i].status != types::DelegationStatus::COMPLETED) failed.push_back(targets[i]);
  }
  types::DelegationResult out{.delegation_id = request.delegation_id,
                              .status = failed.empty() ? types::DelegationStatus::COMPLETED
                                                       : types::DelegationStatus::FAILED,
                              .output = Value{{"results", std::move(results)}}};
  if (!failed.empty()) out.error = "failed targets: " + host::repr(failed);
  out.metadata = Value{{"targets", targets}, {"failed", std::move(failed)}};
  co_return out;
}

}  // namespace korvel::organization::delegation::strategies
