// How the composition root closes the circle agent runtime -> swarm coordinator -> organization
// delegation -> agent runtime: the lazy coordinator the agent runtime holds, and the participant
// executor that runs each collaboration participant as one organization delegation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/events/emitter.hpp"
#include "korvel/host/value.hpp"
#include "korvel/organization/interfaces/delegation.hpp"
#include "korvel/organization/manager.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/swarm/collaboration/types.hpp"
#include "korvel/swarm/manager_impl.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::core::internal {

// Stands in for the swarm coordinator until the agent runtime first coordinates, so that building
// the agent runtime builds nothing of the swarm or the organization. The first `coordinate` calls
// `resolve` (the coordinator provider) and keeps what it returns; when that raises, nothing is
// kept and the next call resolves again. `name` never resolves.
//
// The coordinator is kept weakly: its owner is the container's provider, and its delegations run
// on the very agent runtime that holds this object, so a strong hold would make a cycle that
// outlives the container. Once the owner is gone, `resolve` is asked again.
class LazyCoordinator : public runtime::agent::SwarmCoordinator {
 public:
  using Resolve = std::function<std::shared_ptr<runtime::agent::SwarmCoordinator>()>;

  explicit LazyCoordinator(Resolve resolve) : resolve_(std::move(resolve)) {}

  std::string name() const override { return "swarm"; }
  async::Task<runtime::agent::AgentResult> coordinate(
      std::vector<std::string> agents, std::string task,
      runtime::agent::AgentContext context) override;

 private:
  Resolve resolve_;
  std::weak_ptr<runtime::agent::SwarmCoordinator> real_;
};

// "swarm:" + scope + ":" + run id + ":" + participant, scope "-" for the default namespace and
// "n" + tenant otherwise, each part with "%" written "%25" and then ":" written "%3A", so that
// no two (tenant, run, participant) triples share a conversation.
std::string swarm_conversation_id(const std::optional<std::string>& tenant, std::string_view run_id,
                                  std::string_view participant);

// A participant's task text from its input map (the run's own keys already removed): the "input"
// entry in text form, followed, when the map holds other entries, by a heading and those entries
// as JSON indented by two; without "input", only that JSON (the whole map on one line when it
// holds nothing else). TypeError when `task_input` is not a map.
std::string render_participant_task(const Value& task_input);

// The participant executor over `delegation`: each call delegates the participant's task to the
// organization agent of that id, in the conversation of its run, and answers the contribution
// {"output", "status"[, "cost", "usage", "iterations"][, "error"]}. A failed delegation is a
// contribution with its status and error; errors raised by the delegation, a task input that is
// not a map and a tenant that is not text propagate.
swarm::collaboration::ParticipantExecutor swarm_participant_executor(
    std::shared_ptr<organization::interfaces::DelegationEngine> delegation);

// The swarm manager's components, built from `settings` and wired to one another: one
// organization registry (shared by the distributor, the conflict resolver and the communication
// runtime), one policy store and one consensus engine (shared by the conflict resolver), a
// collaboration engine of its own over a participant executor of `organization`'s delegation
// engine, and `agents` as the conflict resolver's mediator. `max_namespaces` bounds the seven
// tenant-aware stores; the distributor and the policy store take no bound.
swarm::SwarmManagerComponents swarm_manager_components(
    std::shared_ptr<organization::OrganizationManager> organization,
    std::shared_ptr<runtime::agent::AgentRuntimeInterface> agents,
    std::shared_ptr<events::EventEmitter> events, const swarm::types::SwarmConfig& settings);

}  // namespace korvel::core::internal
