// `ConflictResolver` and `ConflictStrategy`: finding and settling disputes between organizations.
//
//   auto open = co_await resolver.detect();                    // newly found and open ones
//   types::ConflictResolution r = co_await resolver.resolve(open[0]->conflict_id, "priority");
//   r.resolution;                                              // "winner:<organization id>"
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/swarm/interfaces/consensus.hpp"
#include "korvel/swarm/interfaces/policy.hpp"
#include "korvel/swarm/interfaces/registry.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::runtime::agent {
class AgentRuntimeInterface;
}  // namespace korvel::runtime::agent

namespace korvel::swarm::interfaces {

using ConflictPtr = std::shared_ptr<types::Conflict>;

class ConflictResolver {
 public:
  virtual ~ConflictResolver() = default;

  // Open conflicts, kept to those with a party in `parties` when given (an empty list keeps
  // none).
  async::Task<std::vector<ConflictPtr>> detect(
      std::optional<std::vector<std::string>> parties = std::nullopt,
      Tenant tenant = std::nullopt) {
    return do_detect(std::move(parties), std::move(tenant));
  }
  // Settles the conflict by the strategy named `strategy`.
  async::Task<types::ConflictResolution> resolve(std::string conflict_id, std::string strategy,
                                                 Tenant tenant = std::nullopt) {
    return do_resolve(std::move(conflict_id), std::move(strategy), std::move(tenant));
  }
  async::Task<std::vector<ConflictPtr>> get_conflicts(Tenant tenant = std::nullopt) {
    return do_get_conflicts(std::move(tenant));
  }

 protected:
  virtual async::Task<std::vector<ConflictPtr>> do_detect(
      std::optional<std::vector<std::string>> parties, Tenant tenant) = 0;
  virtual async::Task<types::ConflictResolution> do_resolve(std::string conflict_id,
                                                            std::string strategy,
                                                            Tenant tenant) = 0;
  virtual async::Task<std::vector<ConflictPtr>> do_get_conflicts(Tenant tenant) = 0;
};

// What the resolver hands a conflict strategy: the resolution's tenant, its collaborators (null
// when not configured) and both parties' descriptors (null when not registered).
struct ConflictStrategyContext {
  Tenant tenant{};
  std::shared_ptr<ConsensusEngine> consensus{};
  std::shared_ptr<runtime::agent::AgentRuntimeInterface> agent_runtime{};
  std::shared_ptr<PolicyManager> policy{};
  OrganizationPtr org_a{};
  OrganizationPtr org_b{};
};

class ConflictStrategy {
 public:
  virtual ~ConflictStrategy() = default;
  virtual std::string name() const = 0;
  virtual async::Task<types::ConflictResolution> resolve(ConflictPtr conflict,
                                                         ConflictStrategyContext context) = 0;
};

}  // namespace korvel::swarm::interfaces
