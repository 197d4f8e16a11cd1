// Swarm: policy evaluation, an audited permission check, a distribution with its completion
// (alone, and beside many load slots held through a host's registry), casting and deciding a vote,
// conflict detection in steady state, adding a conflict over the store's cap, and session creation
// under a time-out and a cap. Each path has a floor doing its core work with nothing around it.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/organization/policy/conditions.hpp"
#include "korvel/swarm/conflict/in_memory.hpp"
#include "korvel/swarm/consensus/in_memory.hpp"
#include "korvel/swarm/consensus/strategies/tally.hpp"
#include "korvel/swarm/distribution/in_memory.hpp"
#include "korvel/swarm/distribution/strategies/capability.hpp"
#include "korvel/swarm/policy/in_memory.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/security/in_memory.hpp"
#include "korvel/swarm/session/in_memory.hpp"

namespace ka = korvel::async;
namespace sw = korvel::swarm;
namespace st = korvel::swarm::types;
using korvel::Value;

namespace {

void fill_policy(sw::policy::InMemoryPolicyManager& policy) {
  // 40 rules, 20 of the asked type; only the last of those holds, and it decides.
  for (int i = 0; i < 40; ++i) {
    const bool asked = i % 2 == 0;
    const bool last = i == 38;
    ka::run(policy.add_rule(std::make_shared<st::PolicyRule>(
        st::PolicyRule{.rule_id = "r" + std::to_string(i),
                       .rule_type = asked ? "collaborate" : "distribute",
                       .condition = last ? "task.priority >= 1" : "task.priority >= 100",
                       .action = last ? "deny" : "",
                       .priority = i})));
  }
}

ka::Task<void> evaluate_loop(benchmark::State& state, sw::policy::InMemoryPolicyManager& policy,
                             Value context) {
  for (auto _ : state) benchmark::DoNotOptimize(co_await policy.evaluate("collaborate", context));
}

void BM_PolicyEvaluate(benchmark::State& state) {
  sw::policy::InMemoryPolicyManager policy;
  fill_policy(policy);
  ka::run(evaluate_loop(state, policy, Value{{"task", {{"priority", 5}}}}));
}
BENCHMARK(BM_PolicyEvaluate);

// Floor: the 20 compiled conditions alone, in order.
void BM_PolicyPredicatesFloor(benchmark::State& state) {
  std::vector<korvel::organization::policy::Predicate> predicates;
  for (int i = 0; i < 19; ++i)
    predicates.push_back(korvel::organization::policy::parse("task.priority >= 100"));
  predicates.push_back(korvel::organization::policy::parse("task.priority >= 1"));
  const Value context{{"task", {{"priority", 5}}}};
  for (auto _ : state) {
    bool held = false;
    for (const auto& predicate : predicates) {
      if (predicate(context)) {
        held = true;
        break;
      }
    }
    benchmark::DoNotOptimize(held);
  }
}
BENCHMARK(BM_PolicyPredicatesFloor);

ka::Task<void> check_loop(benchmark::State& state,
                          sw::security::InMemorySecurityManager& security) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(co_await security.check_permission("acme", "distribute"));
  }
}

void BM_CheckPermissionAudited(benchmark::State& state) {
  sw::security::InMemorySecurityManager security({.max_audit_entries = 10'000});
  security.grant("acme", "distribute");
  for (int i = 0; i < 10'000; ++i) security.record({.event_type = "seed"});
  ka::run(check_loop(state, security));
}
BENCHMARK(BM_CheckPermissionAudited);

// Floor: the verdict and one entry appended to and evicted from a full deque.
void BM_CheckPermissionFloor(benchmark::State& state) {
  std::unordered_set<std::string> granted{"distribute"};
  std::deque<sw::security::AuditEntry> log(10'000);
  for (auto _ : state) {
    bool allowed = granted.contains("distribute");
    log.push_back({.event_type = "check_permission",
                   .actor = "acme",
                   .target = "distribute",
                   .details = Value{{"allowed", allowed}}});
    log.pop_front();
    benchmark::DoNotOptimize(allowed);
  }
}
BENCHMARK(BM_CheckPermissionFloor);

sw::interfaces::OrganizationList organizations(std::int64_t count) {
  sw::interfaces::OrganizationList out;
  for (std::int64_t i = 0; i < count; ++i) {
    out.push_back(std::make_shared<st::OrganizationDescriptor>(st::OrganizationDescriptor{
        .organization_id = "org-" + std::to_string(i),
        .capabilities = {"search", i % 2 ? "write" : "read", i % 5 ? "plan" : "review"},
        .max_concurrent = 1'000'000}));
  }
  return out;
}

ka::Task<void> distribute_loop(benchmark::State& state,
                               sw::distribution::InMemoryTaskDistributor& d,
                               sw::interfaces::OrganizationList orgs) {
  auto task = std::make_shared<st::Task>(
      st::Task{.task_id = "t", .required_capabilities = {"search", "write", "plan"}});
  for (auto _ : state) {
    auto assignment = co_await d.distribute(task, orgs);
    co_await d.complete_assignment(assignment->assignment_id);
  }
}

void BM_DistributeComplete(benchmark::State& state) {
  sw::distribution::InMemoryTaskDistributor distributor;
  ka::run(distribute_loop(state, distributor, organizations(state.range(0))));
}
BENCHMARK(BM_DistributeComplete)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Floor: the eligibility pass and the capability strategy's choice alone.
void BM_DistributeFloor(benchmark::State& state) {
  auto orgs = organizations(state.range(0));
  st::Task task{.task_id = "t", .required_capabilities = {"search", "write", "plan"}};
  const auto required = sw::distribution::distinct(task.required_capabilities);
  sw::distribution::strategies::CapabilityStrategy strategy;
  for (auto _ : state) {
    sw::interfaces::OrganizationList candidates;
    for (const auto& o : orgs) {
      if (sw::distribution::eligible(*o, required)) candidates.push_back(o);
    }
    benchmark::DoNotOptimize(strategy.choose(task, candidates));
  }
}
BENCHMARK(BM_DistributeFloor)->Arg(1000)->Unit(benchmark::kMicrosecond);

// What a completion costs beside many load slots held elsewhere: one task given to a probe
// organization and completed, with `held` other slots out, held by `held` ids of one namespace
// (mode 0), by one id in `held` namespaces (mode 1) or by one id (mode 2), every registration made
// through a registry of the host's own in front of the library's. Goal: the same cost at 0, 1,000
// and 4,000 slots held.
class ForwardingRegistry : public sw::interfaces::AgentOrganizationRegistry {
 protected:
  ka::Task<void> do_register(sw::interfaces::OrganizationPtr d, sw::interfaces::Tenant t) override {
    co_await inner_.register_(std::move(d), std::move(t));
  }
  ka::Task<void> do_unregister(std::string id, sw::interfaces::Tenant t) override {
    co_await inner_.unregister(std::move(id), std::move(t));
  }
  ka::Task<sw::interfaces::OrganizationPtr> do_get(std::string id,
                                                   sw::interfaces::Tenant t) override {
    co_return co_await inner_.get(std::move(id), std::move(t));
  }
  ka::Task<sw::interfaces::OrganizationList> do_list_organizations(
      std::optional<std::string> domain, sw::interfaces::Tenant t) override {
    co_return co_await inner_.list_organizations(std::move(domain), std::move(t));
  }
  ka::Task<sw::interfaces::OrganizationList> do_find_by_domain(std::string domain,
                                                               sw::interfaces::Tenant t) override {
    co_return co_await inner_.find_by_domain(std::move(domain), std::move(t));
  }

 private:
  sw::registry::InMemoryAgentOrganizationRegistry inner_;
};

std::shared_ptr<st::OrganizationDescriptor> member(std::string id) {
  return std::make_shared<st::OrganizationDescriptor>(
      st::OrganizationDescriptor{.organization_id = std::move(id), .max_concurrent = 1'000'000});
}

ka::Task<void> hold_slots(sw::distribution::InMemoryTaskDistributor& distributor,
                          sw::interfaces::AgentOrganizationRegistry& registry, std::int64_t mode,
                          std::int64_t held) {
  auto task = std::make_shared<st::Task>(st::Task{.task_id = "held"});
  for (std::int64_t i = 0; i < held; ++i) {
    const std::string id = mode == 0 ? "org-" + std::to_string(i) : "org";
    const sw::interfaces::Tenant tenant =
        mode == 1 ? sw::interfaces::Tenant{"t" + std::to_string(i)} : std::nullopt;
    if (mode != 2 || i == 0) co_await registry.register_(member(id), tenant);
    sw::interfaces::OrganizationPtr found = co_await registry.get(id, tenant);
    co_await distributor.distribute(task, {found}, tenant);
  }
}

ka::Task<void> complete_loop(benchmark::State& state, std::int64_t mode, std::int64_t held) {
  auto registry = std::make_shared<ForwardingRegistry>();
  sw::distribution::InMemoryTaskDistributor distributor({.registry = registry});
  co_await hold_slots(distributor, *registry, mode, held);
  co_await registry->register_(member("probe"), "probe");
  const sw::interfaces::OrganizationList probe =
      co_await registry->list_organizations(std::nullopt, "probe");
  auto task = std::make_shared<st::Task>(st::Task{.task_id = "t"});
  for (auto _ : state) {
    auto assignment = co_await distributor.distribute(task, probe, "probe");
    co_await distributor.complete_assignment(assignment->assignment_id, nullptr,
                                             st::TaskStatus::COMPLETED, "probe");
  }
}

void BM_CompleteBesideHeldSlots(benchmark::State& state) {
  ka::run(complete_loop(state, state.range(0), state.range(1)));
}
BENCHMARK(BM_CompleteBesideHeldSlots)
    ->ArgsProduct({{0, 1, 2}, {0, 1000, 4000}})
    ->ArgNames({"mode", "held"});

std::vector<std::shared_ptr<st::Vote>> ballots(std::int64_t count) {
  std::vector<std::shared_ptr<st::Vote>> out;
  for (std::int64_t i = 0; i < count; ++i) {
    out.push_back(std::make_shared<st::Vote>(st::Vote{.proposal_id = "p",
                                                      .organization_id = "org-" + std::to_string(i),
                                                      .vote_value = i % 3 ? "yes" : "no"}));
  }
  return out;
}

ka::Task<void> vote_loop(benchmark::State& state, std::vector<std::shared_ptr<st::Vote>> votes) {
  for (auto _ : state) {
    sw::consensus::InMemoryConsensusEngine engine;
    co_await engine.propose(std::make_shared<st::Proposal>(st::Proposal{.proposal_id = "p"}));
    for (const auto& vote : votes) co_await engine.vote(vote);
    benchmark::DoNotOptimize(co_await engine.get_result("p"));
  }
}

void BM_VoteAndDecide(benchmark::State& state) {
  ka::run(vote_loop(state, ballots(state.range(0))));
}
BENCHMARK(BM_VoteAndDecide)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// Floor: one tally of the ballots and its ranking.
void BM_VoteTallyFloor(benchmark::State& state) {
  auto votes = ballots(state.range(0));
  for (auto _ : state) {
    sw::consensus::strategies::Tally tally;
    for (const auto& vote : votes) tally.count(vote->vote_value);
    benchmark::DoNotOptimize(sw::consensus::strategies::top(tally.weights()));
  }
}
BENCHMARK(BM_VoteTallyFloor)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

std::shared_ptr<sw::registry::InMemoryAgentOrganizationRegistry> claiming_registry(std::int64_t n) {
  auto registry = std::make_shared<sw::registry::InMemoryAgentOrganizationRegistry>();
  for (std::int64_t i = 0; i < n; ++i) {
    Value claims = Value::array({"cap-" + std::to_string(i % 50)});
    ka::run(registry->register_(std::make_shared<st::OrganizationDescriptor>(
        st::OrganizationDescriptor{.organization_id = "org-" + std::to_string(i),
                                   .metadata = Value{{"exclusive_capabilities", claims}}})));
  }
  return registry;
}

ka::Task<void> detect_loop(benchmark::State& state, sw::conflict::InMemoryConflictResolver& r) {
  co_await r.detect();  // the steady state: every pair already recorded
  for (auto _ : state) benchmark::DoNotOptimize(co_await r.detect());
}

void BM_DetectConflicts(benchmark::State& state) {
  sw::conflict::InMemoryConflictResolver resolver({.registry = claiming_registry(state.range(0))});
  ka::run(detect_loop(state, resolver));
}
BENCHMARK(BM_DetectConflicts)->Arg(200)->Unit(benchmark::kMicrosecond);

// Floor: the pair walk over the claim sets alone.
void BM_DetectPairsFloor(benchmark::State& state) {
  std::vector<std::string> claims;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    claims.push_back("cap-" + std::to_string(i % 50));
  for (auto _ : state) {
    std::int64_t pairs = 0;
    for (std::size_t i = 0; i < claims.size(); ++i) {
      for (std::size_t j = i + 1; j < claims.size(); ++j) pairs += claims[i] == claims[j];
    }
    benchmark::DoNotOptimize(pairs);
  }
}
BENCHMARK(BM_DetectPairsFloor)->Arg(200)->Unit(benchmark::kMicrosecond);

// Adding a conflict to a namespace over `max_conflicts` whose conflicts are all open: nothing is
// evictable, and the add must not pay for the open ones (goal: the same cost at 1,000 and 16,000
// open conflicts, within 5x the floor).
void BM_AddConflictOverCap(benchmark::State& state) {
  sw::conflict::InMemoryConflictResolver resolver({.max_conflicts = 10});
  std::int64_t next = 0;
  for (; next < state.range(0); ++next) {
    resolver.add_conflict(std::make_shared<st::Conflict>(
        st::Conflict{.conflict_id = "c" + std::to_string(next), .organization_a = "a"}));
  }
  for (auto _ : state) {
    resolver.add_conflict(std::make_shared<st::Conflict>(
        st::Conflict{.conflict_id = "c" + std::to_string(next++), .organization_a = "a"}));
  }
}
BENCHMARK(BM_AddConflictOverCap)->Arg(1000)->Arg(16'000);

// Floor: the same record made and inserted into an ordered map of that size.
void BM_ConflictMapFloor(benchmark::State& state) {
  korvel::OrderedMap<std::string, std::shared_ptr<st::Conflict>> map;
  std::int64_t next = 0;
  for (; next < state.range(0); ++next) {
    map.try_emplace("c" + std::to_string(next),
                    std::make_shared<st::Conflict>(st::Conflict{.organization_a = "a"}));
  }
  for (auto _ : state) {
    std::string id = "c" + std::to_string(next++);
    auto conflict =
        std::make_shared<st::Conflict>(st::Conflict{.conflict_id = id, .organization_a = "a"});
    map.try_emplace(std::move(id), std::move(conflict));
  }
}
BENCHMARK(BM_ConflictMapFloor)->Arg(1000)->Arg(16'000);

ka::Task<void> session_loop(benchmark::State& state,
                            sw::session::InMemorySessionManager& sessions) {
  std::int64_t next = 0;
  for (auto _ : state) {
    std::string id = "s" + std::to_string(next);
    ++next;
    auto session = std::make_shared<st::CollaborationSession>(st::CollaborationSession{
        .session_id = std::move(id), .status = st::SessionStatus::COMPLETED});
    co_await sessions.create(std::move(session));
  }
}

void BM_SessionCreate(benchmark::State& state) {
  double now = 0.0;
  sw::session::InMemorySessionManager sessions(
      {.max_sessions = state.range(0), .session_timeout = 600.0, .clock = [&] { return now; }});
  ka::run(session_loop(state, sessions));
}
BENCHMARK(BM_SessionCreate)->Arg(1000);

// Floor: one insertion into and one eviction from an ordered map of that size.
void BM_SessionMapFloor(benchmark::State& state) {
  korvel::OrderedMap<std::string, std::shared_ptr<st::CollaborationSession>> map;
  std::int64_t next = 0;
  for (; next < state.range(0); ++next) map.try_emplace("s" + std::to_string(next), nullptr);
  for (auto _ : state) {
    map.try_emplace("s" + std::to_string(next++), nullptr);
    map.erase(map.begin());
  }
}
BENCHMARK(BM_SessionMapFloor)->Arg(1000);

}  // namespace
