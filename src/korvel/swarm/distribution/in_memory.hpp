// `InMemoryTaskDistributor`: assigns a task to one eligible organization and holds its load slot
// until the assignment is completed.
//
// An organization is eligible when it is available, ACTIVE, below `max_concurrent`, and holds at
// least one of the task's required capabilities (any, when none are required). The strategy is
// the task's metadata "distribution_strategy", else the default; an extension registry, when
// given, is asked first. The chosen organization is checked again after the strategy answers
// (a strategy that suspends may see loads change), then one of its load slots is taken. With a
// registry the loads are the registry's counts (`AgentOrganizationRegistry::take_slot`), which
// every candidate shows before it is judged; without one they are the counts of the registry
// counting each candidate (the one whose reads handed it out), shown and taken in the task's
// namespace alike (`LoadSlot::show_load`, `LoadSlot::on_descriptor`), and a descriptor no
// registry counts counts on its own `current_load`.
// `complete_assignment` gives the slot back once, however often it is called, at once: before it
// awaits anything, so also when its caller gives up or its event fails. Assignments are kept per
// namespace: open ones until completed, finished ones up to `max_finished_assignments`, the
// earliest finished dropped first. Events "swarm.distribution.distributed" and "...completed" go
// to the emitter when one is given.
//
//   InMemoryTaskDistributor distributor({.events = bus, .registry = registry});
//   auto members = co_await registry->list_organizations();
//   auto assignment = co_await distributor.distribute(task, members);
//   co_await distributor.complete_assignment(assignment->assignment_id, Value{{"answer", 42}});
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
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
  // Counts the load slots; without it they count in the registry counting the descriptor offered
  // (the one whose reads handed it out), or on the descriptor itself where none does.
  std::shared_ptr<interfaces::AgentOrganizationRegistry> registry = nullptr;
  // Finished (completed) assignments kept per namespace for `get_assignments` and repeated
  // completions; beyond it the earliest finished go. Absent, 0 or negative: all are kept. An
  // open assignment is never dropped.
  std::optional<std::int64_t> max_finished_assignments = 1000;
};

// The distinct names of `required`, in first-seen order.
std::vector<std::string> distinct(const std::vector<std::string>& required);
// Whether `org` may receive a task requiring the distinct names `required`.
bool eligible(const types::OrganizationDescriptor& org, const std::vector<std::string>& required);

class InMemoryTaskDistributor : public interfaces::TaskDistributor {
 public:
  explicit InMemoryTaskDistributor(DistributorOptions options = {});

  // Sets the assignment's status and output (an empty map for null or empty) and emits; gives
  // one load slot back, at once, on the first completion only, which finishes the assignment.
  // DistributionError "unknown assignment: <id>" when the namespace holds no such assignment
  // (also one finished so long ago that it was dropped).
  async::Task<interfaces::AssignmentPtr> complete_assignment(
      std::string assignment_id, Value output = nullptr,
      types::TaskStatus status = types::TaskStatus::COMPLETED,
      interfaces::Tenant tenant = std::nullopt);

  // Each namespace holding assignments, with the ids kept there.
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
    // The task's list it stands in (the record's own field may be changed by its holders).
    std::string task_id;
    // Held until the assignment is first completed.
    interfaces::LoadSlot slot;
  };
  struct Space {
    // Each task's assignments in order of distribution; the earliest finished, which go first,
    // stand near the front.
    OrderedMap<std::string, std::deque<interfaces::AssignmentPtr>> by_task;
    OrderedMap<std::string, Recorded> by_id;
    // The finished assignments' ids, earliest finished first (only under a bound).
    std::deque<std::string> finished;
  };

  async::Task<void> emit(std::string action, Value data);
  // Writes on `org` its load in `tenant`'s namespace, as counted where its slots are taken.
  void show_load(types::OrganizationDescriptor& org, const interfaces::Tenant& tenant) const;
  // Takes one load slot of `chosen`.
  interfaces::LoadSlot take_slot(const interfaces::OrganizationPtr& chosen,
                                 const interfaces::Tenant& tenant);
  // Records the assignment `id` as finished and drops the earliest finished beyond the bound.
  void finish(Space& space, const std::string& id);

  std::string default_;
  std::shared_ptr<extensions::OrganizationExtensionRegistry> extensions_;
  std::shared_ptr<events::EventEmitter> events_;
  std::shared_ptr<interfaces::AgentOrganizationRegistry> registry_;
  std::shared_ptr<StrategyMap> strategies_;
  std::int64_t max_finished_;
  OrderedMap<std::string, Space> spaces_;
};

}  // namespace korvel::swarm::distribution
