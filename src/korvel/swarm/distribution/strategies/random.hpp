// `RandomStrategy`: one candidate drawn uniformly from a generator, seeded from the operating
// system unless one is injected (a fixed seed gives reproducible picks).
//
//   RandomStrategy fair(std::mt19937_64{42});
//   co_await fair.select(task, candidates);
#pragma once

#include <optional>
#include <random>
#include <string>

#include "korvel/swarm/interfaces/distribution.hpp"

namespace korvel::swarm::distribution::strategies {

class RandomStrategy : public interfaces::DistributionStrategy {
 public:
  explicit RandomStrategy(std::optional<std::mt19937_64> rng = std::nullopt);

  std::string name() const override;
  // ValueError for an empty candidate list.
  async::Task<interfaces::OrganizationPtr> select(interfaces::TaskPtr task,
                                                  interfaces::OrganizationList candidates) override;
  interfaces::OrganizationPtr choose(const interfaces::OrganizationList& candidates);

 private:
  std::mt19937_64 rng_;
};

}  // namespace korvel::swarm::distribution::strategies
