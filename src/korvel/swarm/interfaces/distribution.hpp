// `TaskDistributor` and `DistributionStrategy`: assigning a task to one organization.
//
//   auto assignment = co_await distributor.distribute(task, candidates);
//   assignment->organization_id;                       // the chosen organization
//   auto all = co_await distributor.get_assignments(task->task_id);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/swarm/interfaces/registry.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::interfaces {

using TaskPtr = std::shared_ptr<types::Task>;
using AssignmentPtr = std::shared_ptr<types::TaskAssignment>;

class TaskDistributor {
 public:
  virtual ~TaskDistributor() = default;

  // Assigns `task` to one of `organizations`; DistributionError when none can take it.
  async::Task<AssignmentPtr> distribute(TaskPtr task, OrganizationList organizations,
                                        Tenant tenant = std::nullopt) {
    return do_distribute(std::move(task), std::move(organizations), std::move(tenant));
  }
  // The assignments made for `task_id`, oldest first.
  async::Task<std::vector<AssignmentPtr>> get_assignments(std::string task_id,
                                                          Tenant tenant = std::nullopt) {
    return do_get_assignments(std::move(task_id), std::move(tenant));
  }

 protected:
  virtual async::Task<AssignmentPtr> do_distribute(TaskPtr task, OrganizationList organizations,
                                                   Tenant tenant) = 0;
  virtual async::Task<std::vector<AssignmentPtr>> do_get_assignments(std::string task_id,
                                                                     Tenant tenant) = 0;
};

// Picks one of the eligible candidates (never an empty list from the distributor).
class DistributionStrategy {
 public:
  virtual ~DistributionStrategy() = default;
  virtual std::string name() const = 0;
  virtual async::Task<OrganizationPtr> select(TaskPtr task, OrganizationList candidates) = 0;
};

}  // namespace korvel::swarm::interfaces
