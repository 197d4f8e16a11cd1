// `InMemorySwarmManager`: the governed swarm facade over the swarm's components, and the
// governance tables that say what each operation is checked and audited as.
//
// Every component is optional. An operation that needs a missing one raises SwarmError
// "<name> component not configured" before anything is checked. Then the guard runs: the policy
// store (when wired) evaluates the operation's rule type over a context built from the request
// in which the values the operation will act on replace the metadata entries they come from
// (resolve_conflict's "conflict_id" as text and "strategy" with its default, reach_consensus's
// "proposal_id" as text with its default). A store that does not read rules' literals on those
// ids as id texts (`PolicyManager::reads_ids_as_text`) is asked again when an id's text is the
// printed form of a number or truth value, with the id in that spelling (42 for "42"), and the
// first denial refuses, so a rule written with the number the callers send holds too;
// the security store (when wired) checks the caller's permission of that name and, when the
// caller holds resource patterns, the operation's resource (`resource_for`); the verdict is
// written to the security store's audit log as "swarm.<event>" {"verdict": ...}. A refusal is a
// "denied" result for the request operations, a SwarmError for membership and messaging. The
// manager keeps no state of its own and owns none of its components.
//
//   InMemorySwarmManager swarm({.registry = registry, .security = security_store,
//                               .default_collaboration_strategy =
//                                   types::CollaborationStrategyType::HUB_AND_SPOKE});
//   co_await swarm.register_organization(descriptor);
//   types::SwarmResult counts = co_await swarm.query(types::SwarmRequest{.request_id = "q1"});
//   security_store->audit_entries();   // check_permission, swarm.register {"verdict": ...}, ...
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/events/emitter.hpp"
#include "korvel/swarm/interfaces.hpp"
#include "korvel/swarm/manager.hpp"

namespace korvel::swarm {

// One row of a governance table: a name and what it stands for.
struct GovernanceEntry {
  std::string_view key;
  std::string_view value;
};

// Manager operation to the rule type it is governed by: the policy rule type evaluated, the
// permission the caller needs and the key of RESOURCE_SHAPES.
inline constexpr std::array<GovernanceEntry, 16> GOVERNED_OPERATIONS{{
    {"collaborate", "collaborate"},
    {"distribute", "distribute"},
    {"reach_consensus", "reach_consensus"},
    {"resolve_conflict", "resolve_conflict"},
    {"query", "query"},
    {"register_organization", "register"},
    {"unregister_organization", "unregister"},
    {"send", "communication"},
    {"broadcast", "communication"},
    {"multicast", "communication"},
    {"publish", "communication"},
    {"subscribe", "communication"},
    {"unsubscribe", "communication"},
    {"reply", "communication"},
    {"await_reply", "communication"},
    {"get_messages", "communication"},
}};

// Messaging verb to the event its verdict is audited under (after "swarm.").
inline constexpr std::array<GovernanceEntry, 9> COMMUNICATION_EVENTS{{
    {"send", "communication.send"},
    {"broadcast", "communication.broadcast"},
    {"multicast", "communication.multicast"},
    {"publish", "communication.publish"},
    {"subscribe", "communication.subscribe"},
    {"unsubscribe", "communication.unsubscribe"},
    {"reply", "communication.reply"},
    {"await_reply", "communication.await_reply"},
    {"get_messages", "communication.get_messages"},
}};

// The rule type the swarm evaluates outside the guard (the policy strategy of conflict
// resolution); with GOVERNED_OPERATIONS' rule types, every rule type the swarm ever evaluates.
inline constexpr std::array<std::string_view, 1> EVALUATED_RULE_TYPES{"conflict"};

// Operations that pass no guard, and why.
inline constexpr std::array<GovernanceEntry, 2> EXEMPT_OPERATIONS{{
    {"subscribers",
     "a read of who is listening on a topic. Subscribing IS gated, so the set this returns is "
     "already the product of governed writes; gating the read as well would only hide the roster "
     "from the operator auditing it"},
    {"health_check",
     "reports whether components are wired at all. It reads no swarm state and returns no "
     "organization data, and an unreachable health check is how a gate misconfiguration becomes "
     "undiagnosable"},
}};

// Rule type to the shape of the resource `resource_for` builds for it.
inline constexpr std::array<GovernanceEntry, 8> RESOURCE_SHAPES{{
    {"collaborate", "swarm/session/<request_id>"},
    {"distribute", "swarm/task/<task_id>"},
    {"reach_consensus", "swarm/proposal/<proposal_id, defaults to request_id>"},
    {"resolve_conflict", "swarm/conflict/<conflict_id>"},
    {"query", "swarm/registry"},
    {"register", "swarm/organization/<organization_id>"},
    {"unregister", "swarm/organization/<organization_id>"},
    {"communication", "swarm/communication/<verb>:<topic or peer>"},
}};

// The keys of the context policy rules see (dotted: nested), besides the request's and the
// task's metadata entries.
inline constexpr std::array<GovernanceEntry, 6> GUARD_CONTEXT_FIELDS{{
    {"organization_id",
     "the calling organization, or null when the caller named none. Under strict security the "
     "unnamed caller is refused unless the empty principal itself holds a grant"},
    {"operation", "the rule_type being evaluated — see GOVERNED_OPERATIONS"},
    {"participants", "the collaboration participants, [] for other operations"},
    {"tenant", "the namespace the call addresses, null for the shared default"},
    {"task.task_id", "the distributed task's id (distribute only)"},
    {"task.required_capabilities", "capabilities the distributed task demands (distribute only)"},
}};

// Component operations reachable through the manager's accessors without any guard, and why.
inline constexpr std::array<GovernanceEntry, 2> UNGUARDED_COMPONENT_PATHS{{
    {"conflicts.add_conflict",
     "registers a conflict for later resolution. resolve_conflict IS gated, so a conflict nobody "
     "may resolve is inert state, not an action — but it is unguarded state growth. Not yet routed "
     "through the manager"},
    {"distribution.complete_assignment",
     "releases the load slot the caller's own distribute() took. Refusing it would strand an "
     "organization at max_concurrent forever, which is a worse failure than the ungoverned "
     "release. Not yet routed through the manager"},
}};

// The resource a call of rule type `operation` touches, e.g. "swarm/task/t-7" for a distribute
// of task t-7 or "swarm/" + operation + "/" + request id for a rule type of no table row.
// Metadata values are inserted in their text form (null as nothing). TypeError when the
// request's metadata is neither a map nor empty.
std::string resource_for(std::string_view operation, const types::SwarmRequest& request);

// What the manager is built from; every component may be left out.
struct SwarmManagerComponents {
  std::shared_ptr<interfaces::AgentOrganizationRegistry> registry = nullptr;
  std::shared_ptr<interfaces::CollaborationEngine> collaboration = nullptr;
  std::shared_ptr<interfaces::TaskDistributor> distribution = nullptr;
  std::shared_ptr<interfaces::ConsensusEngine> consensus = nullptr;
  std::shared_ptr<interfaces::ConflictResolver> conflict = nullptr;
  std::shared_ptr<interfaces::SessionManager> session = nullptr;
  std::shared_ptr<interfaces::CommunicationRuntime> communication = nullptr;
  std::shared_ptr<interfaces::PolicyManager> policy = nullptr;
  std::shared_ptr<interfaces::SecurityManager> security = nullptr;
  // Held for the components' sake; the manager itself emits nothing.
  std::shared_ptr<events::EventEmitter> events = nullptr;
  // What `collaborate` runs when the request's metadata names no "strategy".
  types::CollaborationStrategyType default_collaboration_strategy =
      types::CollaborationStrategyType::PEER_TO_PEER;
};

class InMemorySwarmManager : public SwarmManager {
 public:
  // Holds the components as given; checks nothing and never fails.
  explicit InMemorySwarmManager(SwarmManagerComponents components = {});

  // The governed messaging operations: each raises the refusal as SwarmError, and otherwise
  // answers what the communication runtime answers (its errors pass unchanged).
  async::Task<types::Message> send(types::MessageEnvelope envelope,
                                   interfaces::Tenant tenant = std::nullopt);
  async::Task<interfaces::MessageList> broadcast(
      std::string sender_id, Value content,
      std::optional<std::vector<std::string>> receiver_ids = std::nullopt,
      interfaces::Tenant tenant = std::nullopt);
  async::Task<interfaces::MessageList> multicast(std::string sender_id, Value content,
                                                 std::vector<std::string> receiver_ids,
                                                 interfaces::Tenant tenant = std::nullopt);
  async::Task<std::string> subscribe(std::string topic, std::string subscriber_id,
                                     interfaces::Tenant tenant = std::nullopt);
  async::Task<void> unsubscribe(std::string subscription_id, std::string subscriber_id,
                                interfaces::Tenant tenant = std::nullopt);
  // Not guarded (see EXEMPT_OPERATIONS), not audited.
  async::Task<std::vector<std::string>> subscribers(std::string topic,
                                                    interfaces::Tenant tenant = std::nullopt);
  async::Task<interfaces::MessageList> publish(std::string topic, std::string sender_id,
                                               Value content,
                                               interfaces::Tenant tenant = std::nullopt);
  async::Task<types::Message> reply(types::MessageEnvelope envelope, std::string correlation_id,
                                    interfaces::Tenant tenant = std::nullopt);
  async::Task<types::Message> await_reply(std::string correlation_id, std::string requester_id,
                                          double timeout = 30.0,
                                          interfaces::Tenant tenant = std::nullopt);
  async::Task<interfaces::MessageList> get_messages(std::string organization_id,
                                                    interfaces::Tenant tenant = std::nullopt);

  // Adds (or replaces) a member. Raises the refusal as SwarmError; a SwarmError of the registry
  // is audited as "failed:<its class name>" and raised again.
  async::Task<void> register_organization(interfaces::OrganizationPtr descriptor,
                                          interfaces::Tenant tenant = std::nullopt);
  async::Task<void> unregister_organization(std::string organization_id,
                                            interfaces::Tenant tenant = std::nullopt);

  // The components themselves, for what the manager offers no operation of its own; nothing done
  // through them is guarded or audited. Each raises SwarmError "<name> component not configured"
  // when its component is missing ("conflict" for `conflicts`).
  const std::shared_ptr<interfaces::AgentOrganizationRegistry>& registry() const;
  const std::shared_ptr<interfaces::ConflictResolver>& conflicts() const;
  const std::shared_ptr<interfaces::CommunicationRuntime>& communication() const;
  const std::shared_ptr<interfaces::TaskDistributor>& distribution() const;
  const std::shared_ptr<interfaces::PolicyManager>& policy() const;
  const std::shared_ptr<interfaces::SecurityManager>& security() const;

 protected:
  async::Task<types::SwarmResult> do_collaborate(types::SwarmRequest request,
                                                 interfaces::Tenant tenant) override;
  async::Task<types::SwarmResult> do_distribute(types::SwarmRequest request,
                                                interfaces::Tenant tenant) override;
  async::Task<types::SwarmResult> do_reach_consensus(types::SwarmRequest request,
                                                     interfaces::Tenant tenant) override;
  async::Task<types::SwarmResult> do_resolve_conflict(types::SwarmRequest request,
                                                      interfaces::Tenant tenant) override;
  async::Task<types::SwarmResult> do_query(types::SwarmRequest request,
                                           interfaces::Tenant tenant) override;
  async::Task<bool> do_health_check() override;

 private:
  // The denial, or nothing when the call may go ahead; the verdict is audited either way.
  // `used`: the values the operation will act on, with its defaults filled in (a map, or
  // null), laid over the request metadata for the policy evaluation.
  async::Task<std::optional<types::SwarmResult>> guard(const types::SwarmRequest& request,
                                                       std::string operation,
                                                       interfaces::Tenant tenant,
                                                       std::string event = {},
                                                       Value used = nullptr);
  async::Task<void> guard_or_raise(const types::SwarmRequest& request, std::string operation,
                                   interfaces::Tenant tenant, std::string event = {});
  async::Task<void> guard_communication(std::string actor, std::string request_id,
                                        std::string_view verb, interfaces::Tenant tenant);
  async::Task<void> audit(std::string event, const types::SwarmRequest& request,
                          std::string verdict, interfaces::Tenant tenant);

  const SwarmManagerComponents components_;
};

}  // namespace korvel::swarm
