// `LoadStrategy`: picks the lowest load ratio, `current_load` / max(`max_concurrent`, 1); ties go
// to the smallest organization id.
//
//   LoadStrategy strategy;
//   auto chosen = co_await strategy.select(task, candidates);
#pragma once

#include <string>

#include "korvel/swarm/interfaces/distribution.hpp"

namespace korvel::swarm::distribution::strategies {

// `current_load` divided by the larger of `max_concurrent` and 1.
double load_ratio(const types::OrganizationDescriptor& org);

class LoadStrategy : public interfaces::DistributionStrategy {
 public:
  std::string name() const override;
  // ValueError for an empty candidate list.
  async::Task<interfaces::OrganizationPtr> select(interfaces::TaskPtr task,
                                                  interfaces::OrganizationList candidates) override;
  // The choice itself, without a coroutine frame.
  interfaces::OrganizationPtr choose(const types::Task& task,
                                     const interfaces::OrganizationList& candidates) const;
};

}  // namespace korvel::swarm::distribution::strategies
