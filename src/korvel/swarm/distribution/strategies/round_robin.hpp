// `RoundRobinStrategy`: rotates through the candidates in code-point order of their ids, one
// rotation per distinct candidate set (the sorted ids, duplicates included), across tenants.
//
//   RoundRobinStrategy rotation;
//   co_await rotation.select(task, {c, a, b});   // a, then b, c, a, ...
#pragma once

#include <cstddef>
#include <string>

#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/interfaces/distribution.hpp"

namespace korvel::swarm::distribution::strategies {

class RoundRobinStrategy : public interfaces::DistributionStrategy {
 public:
  std::string name() const override;
  // ValueError for an empty candidate list (no cursor is written then).
  async::Task<interfaces::OrganizationPtr> select(interfaces::TaskPtr task,
                                                  interfaces::OrganizationList candidates) override;
  interfaces::OrganizationPtr choose(const interfaces::OrganizationList& candidates);

 private:
  host::TextHashMap<std::size_t> cursor_;
};

}  // namespace korvel::swarm::distribution::strategies
