// Batches of ToolRuntime: concurrent calls under a concurrency bound and a cost budget.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/semaphore.hpp"
#include "korvel/errors/tool.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/tools/runtime.hpp"

namespace korvel::tools {

namespace {

async::Task<ToolRuntimeResult> ready(ToolRuntimeResult result) { co_return result; }

}  // namespace

async::Task<ToolRuntimeResult> ToolRuntime::run_admitted(core::ToolCall tool_call,
                                                         ToolContextPtr context,
                                                         std::shared_ptr<async::Semaphore> slots) {
  std::optional<async::SemaphoreGuard> slot;
  if (slots) slot.emplace(co_await slots->scoped());
  // A call refused before execution answers as its own failed result, so the batch's other calls
  // are neither lost nor cancelled; so does a CancelledError that a provider raised of its own
  // while nothing cancelled the batch.
  std::optional<std::pair<std::string, std::string>> refusal;
  async::CancelMark mark;
  try {
    co_return co_await execute(tool_call, std::move(context));
  } catch (const std::exception& error) {
    refusal.emplace(host::class_name_of(error), error.what());
  } catch (const async::CancelledError& cancel) {
    if (mark.caller_cancelled()) throw;
    refusal.emplace(cancel.class_name(), cancel.message());
  }
  co_return ToolRuntimeResult{.call_id = tool_call.id,
                              .tool_name = tool_call.name,
                              .success = false,
                              .error_code = std::move(refusal->first),
                              .error_message = std::move(refusal->second),
                              .execution_id = host::uuid4()};
}

async::Task<std::vector<ToolRuntimeResult>> ToolRuntime::execute_batch(
    std::vector<core::ToolCall> tool_calls, ToolContextPtr context) {
  const std::optional<int> max_concurrent = policy_->max_concurrent;
  const std::optional<double> budget_limit = policy_->budget_limit;
  std::shared_ptr<async::Semaphore> slots;
  if (max_concurrent && *max_concurrent >= 1) {
    slots = std::make_shared<async::Semaphore>(*max_concurrent);
  }

  host::HashMap<std::size_t, ToolRuntimeResult> rejections;
  if (budget_limit) {
    double running_cost = 0.0;
    for (std::size_t index = 0; index < tool_calls.size(); ++index) {
      const core::ToolCall& call = tool_calls[index];
      const std::optional<ToolDescriptor> descriptor = co_await describe(call.name);
      const double cost = descriptor ? descriptor->capabilities.cost_per_invocation : 0.0;
      if (running_cost + cost > *budget_limit) {
        const errors::ToolBudgetExceededError error(call.name, *budget_limit, running_cost + cost);
        rejections.emplace(index,
                           ToolRuntimeResult{.call_id = call.id,
                                             .tool_name = call.name,
                                             .success = false,
                                             .error_code = std::string(error.class_name()),
                                             .error_message = error.what(),
                                             .provider = descriptor ? descriptor->provider : "",
                                             .execution_id = host::uuid4()});
      } else {
        running_cost += cost;
      }
    }
  }

  std::vector<async::Task<ToolRuntimeResult>> runs;
  runs.reserve(tool_calls.size());
  for (std::size_t index = 0; index < tool_calls.size(); ++index) {
    if (auto rejected = rejections.find(index); rejected != rejections.end()) {
      runs.push_back(ready(std::move(rejected->second)));
    } else {
      runs.push_back(run_admitted(std::move(tool_calls[index]), context, slots));
    }
  }
  co_return co_await async::gather(std::move(runs));
}

}  // namespace korvel::tools
