// `InMemoryTaskDistributor`: assigns a task to one eligible organization and holds its load slot
// until the assignment is completed.
//
// An organization is eligible when it is available, ACTIVE, below `max_concurrent`, and holds at
// least one of the task's required capabilities (any, when none are required). The strategy is
// the task's metadata "distribution_strategy", else the default; an extension registry, when
// given, is asked first. The chosen organization is checked again after the strategy answers
// (a strategy that suspends may see loads change), then its load rises by one. Assignments are
// kept per namespace and never removed; `complete_assignment` gives the slot back once, however
// often it is called. Events "swarm.distribution.distributed" and "...completed" go to the
// emitter when one is given.
//
//   InMemoryTaskDistributor distributor({.events = bus, .registry = registry});
//   auto members = co_await registry->list_organizations();
//   auto assignment = co_await distributor.distribute(task, members);
//   co_await distributor.complete_assignment(assignment->assignment_id, Value{{"answer", 42}});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/events/emitter.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/extensions/registry.hpp"
#include "korvel/swarm/interfaces/distribution.hpp"

namespace korvel::swarm::distribution {

using StrategyMap = OrderedMap<std::string, std::shared_ptr<interfaces::DistributionStrategy>>;

struct DistributorOptions {
  // A map with at least one entry replaces the built-in strategies and is held, not copied.
  std::shared_ptr<StrategyMap> strategies = nullptr;
  types::DistributionStrategyType default_ = types::DistributionStrategyType::CAPABILITY;
  std::shared_ptr<extensions::OrganizationExtensionRegistry> extensions = nullptr;
  std::shared_ptr<events::EventEmitter> events = nullptr;
  // Where `complete_assignment` finds the descriptor whose slot it gives back.
  std::shared_ptr<interfaces::AgentOrganizationRegistry> registry = nullptr;
};

// The distinct names of `required`, in first-seen order.
std::vector<std::string> distinct(const std::vector<std::string>& required);
// Whether `org` may receive a task requiring the distinct names `required`.
bool eligible(const types::OrganizationDescriptor& org, const std::vector<std::string>& required);

class InMemoryTaskDistributor : public interfaces::TaskDistributor {
 public:
  explicit InMemoryTaskDistributor(DistributorOptions options = {});

  // Sets the assignment's status and output (an empty map for null or empty) and emits; gives
  // one load slot back on the first completion only. DistributionError "unknown assignment: <id>"
  // when the namespace holds no such assignment.
  async::Task<interfaces::AssignmentPtr> complete_assignment(
      std::string assignment_id, Value output = nullptr,
      types::TaskStatus status = types::TaskStatus::COMPLETED,
      interfaces::Tenant tenant = std::nullopt);

  // Each namespace holding assignments, with the ids recorded there.
  OrderedMap<std::string, host::TextHashSet> namespaces() const;

  // The strategy `name` resolves to, or null.
  std::shared_ptr<interfaces::DistributionStrategy> resolve(const std::string& name) const;

 protected:
  async::Task<interfaces::AssignmentPtr> do_distribute(interfaces::TaskPtr task,
                                                       interfaces::OrganizationList organizations,
                                                       interfaces::Tenant tenant) override;
  async::Task<std::vector<interfaces::AssignmentPtr>> do_get_assignments(
      std::string task_id, interfaces::Tenant tenant) override;

 private:
  struct Recorded {
    interfaces::AssignmentPtr assignment;
    // The descriptor chosen at distribution, used when the registry no longer knows it.
    interfaces::OrganizationPtr pinned;
    bool slot_returned = false;
  };
  struct Space {
    OrderedMap<std::string, std::vector<interfaces::AssignmentPtr>> by_task;
    OrderedMap<std::string, Recorded> by_id;
  };

  async::Task<void> emit(std::string action, Value data);

  std::string default_;
  std::shared_ptr<extensions::OrganizationExtensionRegistry> extensions_;
  std::shared_ptr<events::EventEmitter> events_;
  std::shared_ptr<interfaces::AgentOrganizationRegistry> registry_;
  std::shared_ptr<StrategyMap> strategies_;
  OrderedMap<std::string, Space> spaces_;
};

}  // namespace korvel::swarm::distribution
