#include "korvel/swarm/distribution/in_memory.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/buckets.hpp"
#include "korvel/swarm/distribution/strategies.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm::distribution {

using interfaces::AssignmentPtr;
using interfaces::OrganizationList;
using interfaces::OrganizationPtr;
using interfaces::TaskPtr;
using interfaces::Tenant;
using types::DistributionError;

namespace {

std::shared_ptr<StrategyMap> built_in_strategies() {
  auto map = std::make_shared<StrategyMap>();
  std::vector<std::shared_ptr<interfaces::DistributionStrategy>> all = {
      std::make_shared<strategies::CapabilityStrategy>(),
      std::make_shared<strategies::CostStrategy>(),
      std::make_shared<strategies::PriorityStrategy>(),
      std::make_shared<strategies::LatencyStrategy>(),
      std::make_shared<strategies::LoadStrategy>(),
      std::make_shared<strategies::AvailabilityStrategy>(),
      std::make_shared<strategies::ConfidenceStrategy>(),
      std::make_shared<strategies::RoundRobinStrategy>(),
      std::make_shared<strategies::RandomStrategy>(),
  };
  for (auto& strategy : all) map->insert_or_assign(strategy->name(), std::move(strategy));
  return map;
}

}  // namespace

std::vector<std::string> distinct(const std::vector<std::string>& required) {
  std::vector<std::string> out;
  for (const auto& name : required) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

bool eligible(const types::OrganizationDescriptor& org, const std::vector<std::string>& required) {
  if (!org.available || org.status != types::OrganizationStatus::ACTIVE) return false;
  if (org.current_load >= org.max_concurrent) return false;
  if (required.empty()) return true;
  // Required lists are short: comparing beats hashing every capability.
  return std::any_of(org.capabilities.begin(), org.capabilities.end(), [&](const std::string& c) {
    return std::find(required.begin(), required.end(), c) != required.end();
  });
}

InMemoryTaskDistributor::InMemoryTaskDistributor(DistributorOptions options)
    : default_(options.default_.value()),
      extensions_(std::move(options.extensions)),
      events_(std::move(options.events)),
      registry_(std::move(options.registry)),
      strategies_(options.strategies && !options.strategies->empty() ? std::move(options.strategies)
                                                                     : built_in_strategies()),
      max_finished_(options.max_finished_assignments.value_or(0)) {}

std::shared_ptr<interfaces::DistributionStrategy> InMemoryTaskDistributor::resolve(
    const std::string& name) const {
  if (extensions_) {
    if (auto extension = extensions_->get_distribution(name)) return extension;
  }
  const auto* found = strategies_->get(name);
  return found ? *found : nullptr;
}

async::Task<AssignmentPtr> InMemoryTaskDistributor::do_distribute(TaskPtr task,
                                                                  OrganizationList organizations,
                                                                  Tenant tenant) {
  if (!task) throw host::TypeError("task must not be null");
  // A refused tenant must leave loads and the task untouched.
  std::string space_name = resolve_tenant(tenant);
  const std::vector<std::string> required = distinct(task->required_capabilities);
  OrganizationList candidates;
  for (auto& org : organizations) {
    if (!org) continue;
    show_load(*org, tenant);
    if (eligible(*org, required)) candidates.push_back(org);
  }
  if (candidates.empty()) {
    throw DistributionError("no eligible organization for task " + task->task_id);
  }
  std::string name = default_;
  if (const auto* named = host::find_key(task->metadata, "distribution_strategy")) {
    name = host::str_form(*named);
  }
  auto strategy = resolve(name);
  if (!strategy) throw DistributionError("unknown distribution strategy: " + name);
  OrganizationPtr chosen = co_await strategy->select(task, std::move(candidates));
  if (!chosen) throw DistributionError("distribution strategy " + name + " chose no organization");
  // Loads may have moved while the strategy chose: judged, and taken, on the count as it is now.
  show_load(*chosen, tenant);
  if (!eligible(*chosen, required)) {
    throw DistributionError(
        "organization " + chosen->organization_id + " became ineligible for task " + task->task_id +
        " while the distribution strategy was selecting (load " +
        std::to_string(chosen->current_load) + "/" + std::to_string(chosen->max_concurrent) + ")");
  }
  interfaces::LoadSlot slot = take_slot(chosen, tenant);
  task->status = types::TaskStatus::ASSIGNED;
  task->assigned_organization_id = chosen->organization_id;
  auto assignment = std::make_shared<types::TaskAssignment>(
      types::TaskAssignment{.assignment_id = host::uuid4(),
                            .task_id = task->task_id,
                            .organization_id = chosen->organization_id,
                            .status = types::TaskStatus::ASSIGNED});
  Space& space = spaces_[space_name];
  space.by_task[task->task_id].push_back(assignment);
  space.by_id.try_emplace(
      assignment->assignment_id,
      Recorded{.assignment = assignment, .task_id = task->task_id, .slot = std::move(slot)});
  co_await emit("distributed", Value{{"task_id", task->task_id},
                                     {"organization_id", chosen->organization_id},
                                     {"strategy", name}});
  co_return assignment;
}

async::Task<AssignmentPtr> InMemoryTaskDistributor::complete_assignment(std::string assignment_id,
                                                                        Value output,
                                                                        types::TaskStatus status,
                                                                        Tenant tenant) {
  Space empty;
  Space& space = read_bucket(spaces_, tenant, empty);
  Recorded* recorded = space.by_id.get(assignment_id);
  if (!recorded) throw DistributionError("unknown assignment: " + assignment_id);
  AssignmentPtr assignment = recorded->assignment;
  assignment->status = status;
  assignment->output = output.is_object() && !output.empty() ? std::move(output) : Value::object();
  // One slot per assignment: a repeated completion must not free a slot another task holds.
  if (recorded->slot.held()) {
    recorded->slot.give_back();
    finish(space, assignment_id);
  }
  co_await emit("completed",
                Value{{"assignment_id", assignment_id}, {"status", host::to_string(status)}});
  co_return assignment;
}

void InMemoryTaskDistributor::show_load(types::OrganizationDescriptor& org,
                                        const Tenant& tenant) const {
  if (registry_) {
    registry_->show_load(org, tenant);
  } else {
    interfaces::LoadSlot::show_load(org, tenant);
  }
}

interfaces::LoadSlot InMemoryTaskDistributor::take_slot(const OrganizationPtr& chosen,
                                                        const Tenant& tenant) {
  return registry_ ? registry_->take_slot(chosen, tenant)
                   : interfaces::LoadSlot::on_descriptor(chosen, tenant);
}

async::Task<std::vector<AssignmentPtr>> InMemoryTaskDistributor::do_get_assignments(
    std::string task_id, Tenant tenant) {
  Space empty;
  const auto* list = read_bucket(spaces_, tenant, empty).by_task.get(task_id);
  co_return list ? std::vector<AssignmentPtr>(list->begin(), list->end())
                 : std::vector<AssignmentPtr>{};
}

void InMemoryTaskDistributor::finish(Space& space, const std::string& id) {
  if (max_finished_ <= 0) return;
  space.finished.push_back(id);
  while (static_cast<std::int64_t>(space.finished.size()) > max_finished_) {
    std::string dropped = std::move(space.finished.front());
    space.finished.pop_front();
    const Recorded* recorded = space.by_id.get(dropped);
    if (!recorded) continue;
    if (auto* list = space.by_task.get(recorded->task_id)) {
      if (auto at = std::find(list->begin(), list->end(), recorded->assignment);
          at != list->end()) {
        list->erase(at);
      }
      if (list->empty()) space.by_task.erase(recorded->task_id);
    }
    space.by_id.erase(dropped);
  }
}

OrderedMap<std::string, host::TextHashSet> InMemoryTaskDistributor::namespaces() const {
  OrderedMap<std::string, host::TextHashSet> out;
  for (const auto& [name, space] : spaces_) {
    if (space.by_id.empty()) continue;
    auto& ids = out[name];
    for (const auto& [id, recorded] : space.by_id) ids.insert(id);
  }
  return out;
}

async::Task<void> InMemoryTaskDistributor::emit(std::string action, Value data) {
  if (!events_) co_return;
  co_await events_->emit("swarm.distribution." + action, std::move(data));
}

}  // namespace korvel::swarm::distribution
