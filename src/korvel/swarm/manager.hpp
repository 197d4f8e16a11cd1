// `SwarmManager`: the swarm's one governed entry point for a host — collaboration runs, task
// distribution, consensus, conflict resolution and a count of what a namespace holds.
//
// Each request operation answers a `SwarmResult`: a governance refusal comes back with status
// "denied" and output {"reason"}, a component's own refusal with status "failed" and output
// {"error"}; every other error reaches the caller. `InMemorySwarmManager` (manager_impl.hpp) is
// the implementation.
//
//   SwarmManager& swarm = manager;
//   types::SwarmResult result = co_await swarm.query(types::SwarmRequest{
//       .request_id = "q1", .organization_id = "acme"});
//   result.output["organization_count"];
//   bool wired = co_await swarm.health_check();
#pragma once

#include <utility>

#include "korvel/async/task.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm {

class SwarmManager {
 public:
  virtual ~SwarmManager() = default;

  // Runs one collaboration among the request's participants.
  async::Task<types::SwarmResult> collaborate(types::SwarmRequest request,
                                              interfaces::Tenant tenant = std::nullopt) {
    return do_collaborate(std::move(request), std::move(tenant));
  }
  // Hands the request's task to one member organization; status "assigned".
  async::Task<types::SwarmResult> distribute(types::SwarmRequest request,
                                             interfaces::Tenant tenant = std::nullopt) {
    return do_distribute(std::move(request), std::move(tenant));
  }
  // Opens a proposal, casts the request's ballots and decides; "reached" or "pending".
  async::Task<types::SwarmResult> reach_consensus(types::SwarmRequest request,
                                                  interfaces::Tenant tenant = std::nullopt) {
    return do_reach_consensus(std::move(request), std::move(tenant));
  }
  // Settles a recorded conflict by a named strategy; "resolved" or "pending".
  async::Task<types::SwarmResult> resolve_conflict(types::SwarmRequest request,
                                                   interfaces::Tenant tenant = std::nullopt) {
    return do_resolve_conflict(std::move(request), std::move(tenant));
  }
  // Counts the namespace's organizations, sessions and conflicts; status "success".
  async::Task<types::SwarmResult> query(types::SwarmRequest request,
                                        interfaces::Tenant tenant = std::nullopt) {
    return do_query(std::move(request), std::move(tenant));
  }
  // Whether any working engine is wired; never raises.
  async::Task<bool> health_check() { return do_health_check(); }

 protected:
  virtual async::Task<types::SwarmResult> do_collaborate(types::SwarmRequest request,
                                                         interfaces::Tenant tenant) = 0;
  virtual async::Task<types::SwarmResult> do_distribute(types::SwarmRequest request,
                                                        interfaces::Tenant tenant) = 0;
  virtual async::Task<types::SwarmResult> do_reach_consensus(types::SwarmRequest request,
                                                             interfaces::Tenant tenant) = 0;
  virtual async::Task<types::SwarmResult> do_resolve_conflict(types::SwarmRequest request,
                                                              interfaces::Tenant tenant) = 0;
  virtual async::Task<types::SwarmResult> do_query(types::SwarmRequest request,
                                                   interfaces::Tenant tenant) = 0;
  virtual async::Task<bool> do_health_check() = 0;
};

}  // namespace korvel::swarm
