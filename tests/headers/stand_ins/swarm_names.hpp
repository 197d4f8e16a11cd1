// Names the swarm headers' examples leave to the reader: the records and components they talk
// to. Declarations only: the header check compiles and never links.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <korvel/async/task.hpp>
#include <korvel/events/emitter.hpp>
#include <korvel/host/value.hpp>
#include <korvel/swarm/consensus/in_memory.hpp>
#include <korvel/swarm/distribution/in_memory.hpp>
#include <korvel/swarm/extensions/interfaces.hpp>
#include <korvel/swarm/interfaces.hpp>
#include <korvel/swarm/policy/in_memory.hpp>
#include <korvel/swarm/registry/in_memory.hpp>
#include <korvel/swarm/security/in_memory.hpp>
#include <korvel/swarm/session/in_memory.hpp>

namespace example {

namespace si = korvel::swarm::interfaces;

extern si::TaskPtr task;
extern si::OrganizationList candidates;
extern si::OrganizationPtr a, b, c, descriptor;
extern si::ProposalPtr proposal;
extern si::VotePtr vote;
extern std::vector<si::VotePtr> votes;
extern si::ConflictPtr conflict;
extern si::ConflictStrategyContext context;
extern si::SessionPtr session;
extern std::shared_ptr<korvel::swarm::registry::InMemoryAgentOrganizationRegistry> registry;
extern std::shared_ptr<korvel::swarm::policy::InMemoryPolicyManager> policy;
extern std::shared_ptr<korvel::events::EventEmitter> bus;
extern korvel::swarm::distribution::InMemoryTaskDistributor distributor;
extern korvel::swarm::security::InMemorySecurityManager security;
extern korvel::swarm::session::InMemorySessionManager sessions;
extern si::CollaborationEngine& engine;
extern si::ConsensusEngine& consensus;
extern si::ConflictResolver& resolver;
extern si::CommunicationRuntime& runtime;
extern std::shared_ptr<korvel::swarm::extensions::ConsensusStrategyExtension> my_strategy;
extern std::optional<std::string> tenant;
extern std::int64_t cap;
using Sessions = std::vector<int>;
void report(const char* text);
double free_capacity(const korvel::swarm::types::OrganizationDescriptor& org);

class Cheapest : public korvel::swarm::extensions::DistributionStrategyExtension {
 public:
  std::string name() const override { return "cheapest"; }
  korvel::async::Task<si::OrganizationPtr> select(si::TaskPtr, si::OrganizationList c) override {
    co_return c.front();
  }
};

}  // namespace example
