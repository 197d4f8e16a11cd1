// `LatencyStrategy`: picks the lowest `avg_latency_ms`; ties go to the smallest organization id.
//
//   LatencyStrategy strategy;
//   auto chosen = co_await strategy.select(task, candidates);
#pragma once

#include <string>

#include "korvel/swarm/interfaces/distribution.hpp"

namespace korvel::swarm::distribution::strategies {

class LatencyStrategy : public interfaces::DistributionStrategy {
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
