// The real swarm stores wired into one governed manager, for the manager suites.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/swarm/collaboration/in_memory.hpp"
#include "korvel/swarm/communication/in_memory.hpp"
#include "korvel/swarm/conflict/in_memory.hpp"
#include "korvel/swarm/consensus/in_memory.hpp"
#include "korvel/swarm/distribution/in_memory.hpp"
#include "korvel/swarm/manager_impl.hpp"
#include "korvel/swarm/policy/in_memory.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/security/in_memory.hpp"
#include "korvel/swarm/session/in_memory.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::test {

// Answers every participant with status "completed".
inline async::Task<Value> completing(std::string, Value) {
  co_return Value{{"status", "completed"}};
}

struct Swarm {
  std::shared_ptr<registry::InMemoryAgentOrganizationRegistry> registry =
      std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  std::shared_ptr<session::InMemorySessionManager> sessions =
      std::make_shared<session::InMemorySessionManager>();
  std::shared_ptr<policy::InMemoryPolicyManager> policy =
      std::make_shared<policy::InMemoryPolicyManager>();
  std::shared_ptr<security::InMemorySecurityManager> security =
      std::make_shared<security::InMemorySecurityManager>();
  std::shared_ptr<collaboration::InMemoryCollaborationEngine> collaboration =
      std::make_shared<collaboration::InMemoryCollaborationEngine>(
          collaboration::CollaborationEngineOptions{.executor = completing});
  std::shared_ptr<distribution::InMemoryTaskDistributor> distribution =
      std::make_shared<distribution::InMemoryTaskDistributor>(
          distribution::DistributorOptions{.registry = registry});
  std::shared_ptr<consensus::InMemoryConsensusEngine> consensus =
      std::make_shared<consensus::InMemoryConsensusEngine>();
  std::shared_ptr<conflict::InMemoryConflictResolver> conflicts =
      std::make_shared<conflict::InMemoryConflictResolver>(
          conflict::ResolverOptions{.registry = registry, .policy = policy});
  std::shared_ptr<communication::InMemoryCommunicationRuntime> communication =
      std::make_shared<communication::InMemoryCommunicationRuntime>(
          communication::CommunicationRuntimeOptions{.registry = registry});

  SwarmManagerComponents components() const {
    return {.registry = registry,
            .collaboration = collaboration,
            .distribution = distribution,
            .consensus = consensus,
            .conflict = conflicts,
            .session = sessions,
            .communication = communication,
            .policy = policy,
            .security = security};
  }
  InMemorySwarmManager manager() const { return InMemorySwarmManager(components()); }

  // The audit log as "event actor target details" lines, oldest first.
  std::vector<std::string> audit(const interfaces::Tenant& tenant = std::nullopt) const {
    std::vector<std::string> lines;
    for (const auto& entry : security->get_audit_log(tenant)) {
      lines.push_back(fmt::format("{} {} {} {}", entry.event_type, entry.actor, entry.target,
                                  entry.details.dump()));
    }
    return lines;
  }
};

inline std::shared_ptr<types::PolicyRule> deny_rule(std::string rule_type, std::string condition) {
  return std::make_shared<types::PolicyRule>(types::PolicyRule{.rule_id = "deny-" + rule_type,
                                                               .rule_type = std::move(rule_type),
                                                               .condition = std::move(condition),
                                                               .action = "deny"});
}

}  // namespace korvel::swarm::test
