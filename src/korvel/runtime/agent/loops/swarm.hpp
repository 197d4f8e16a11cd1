// `SwarmLoop`: the agent loop named "swarm". It does no model work of its own: it reads the
// participant names from the request's metadata ("participants", else "agents"; one text counts
// as one name), gives the context a request id ("swarm-" + 12 hex digits) when it has none, copies
// a text "tenant" entry into the context's metadata, and returns the coordinator's result
// unchanged.
//
//   SwarmLoop swarm(coordinator);
//   AgentResult r = co_await swarm.execute(
//       {.name = "swarm", .input = "Plan the launch",
//        .metadata = Value{{"participants", {"planner", "critic"}}, {"tenant", "acme"}}},
//       {.conversation_id = "default"});
//
// Without participants it answers with an error result and never calls the coordinator; a
// failure of the coordinator reaches the caller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/runtime/agent/interfaces.hpp"

namespace korvel::runtime::agent::loops {

class SwarmLoop : public AgentLoop {
 public:
  explicit SwarmLoop(std::shared_ptr<SwarmCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  std::string name() const override { return "swarm"; }
  async::Task<AgentResult> execute(AgentRequest request, AgentContext context) override;
  // One chunk: the whole result, `finish_reason` its status text.
  async::Generator<AgentChunk> stream(AgentRequest request, AgentContext context) override;

  // The participant names the request's metadata gives, in order; empty when none are usable.
  static std::vector<std::string> participants(const AgentRequest& request);

 private:
  std::shared_ptr<SwarmCoordinator> coordinator_;
};

}  // namespace korvel::runtime::agent::loops
