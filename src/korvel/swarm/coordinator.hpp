// `SwarmCoordinatorImpl`: the agent runtime's swarm coordinator. One `coordinate` call runs one
// peer-to-peer collaboration of the named participants on the task {"input": task} through a
// collaboration engine, and turns the engine's result into the agent result of the "swarm" loop:
// one answer line per participant, the cost and token counts the participants report summed.
//
//   auto engine = std::make_shared<collaboration::InMemoryCollaborationEngine>(
//       collaboration::CollaborationEngineOptions{.executor = executor});
//   SwarmCoordinatorImpl coordinator(engine);
//   runtime::agent::AgentResult result = co_await coordinator.coordinate(
//       {"planner", "critic"}, "Plan the launch", {.request_id = "r1"});
//   // result.output: "planner: <its output>\ncritic: <its output>"
//
// The context's "tenant" metadata entry, when it is text, is the collaboration's tenant; a context
// without a request id runs under the request id "swarm". A "completed" or "partial" collaboration
// gives a COMPLETED result, any other status an ERROR result, never an error raised; an error the
// engine raises (capacity, cancellation) passes through.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/runtime/agent/contracts.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/swarm/interfaces/collaboration.hpp"

namespace korvel::swarm {

// What the participants of a collaboration report having spent.
struct SwarmSpend {
  double cost = 0.0;
  runtime::agent::AgentUsage usage{};
};

// Sums, over every map anywhere in `output`, a numeric "cost" (booleans and texts count nothing)
// and the integer "prompt_tokens", "completion_tokens" and "total_tokens" of a "usage" map, into
// `total_input_tokens`, `total_output_tokens` and `total_tokens`. A counter that would leave the
// 64-bit range stays at its bound. Never fails, whatever the shape.
SwarmSpend aggregate_spend(const Value& output);

// The answer text of a collaboration: with a non-empty "contributions" map in `output`, one line
// "<participant>: <its output>" per contribution (a contribution map's "output", else the
// contribution itself); otherwise `output`'s own "output" entry, or `output` itself. A non-empty
// `error` replaces the answer when there are no contributions to show. Non-text values are written
// in their plain text form.
std::string render_output(const Value& output, const Value& error = nullptr);

class SwarmCoordinatorImpl : public runtime::agent::SwarmCoordinator {
 public:
  // Raises TypeError for a null engine.
  explicit SwarmCoordinatorImpl(std::shared_ptr<interfaces::CollaborationEngine> collaboration);

  // Always "swarm".
  std::string name() const override { return "swarm"; }
  // Awaits the engine's `collaborate` once; see the header comment for the result.
  async::Task<runtime::agent::AgentResult> coordinate(
      std::vector<std::string> agents, std::string task,
      runtime::agent::AgentContext context) override;

 private:
  std::shared_ptr<interfaces::CollaborationEngine> collaboration_;
};

}  // namespace korvel::swarm
