#include "korvel/swarm/distribution/in_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/swarm/distribution/strategies.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "support/handled_cancel.hpp"
#include "support/own_cancellation.hpp"
#include "swarm/remote_registry.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::distribution {
namespace {

using interfaces::OrganizationList;
using interfaces::OrganizationPtr;
using interfaces::TaskPtr;
using test::drive;
using test::org;
using types::DistributionError;
using types::OrganizationDescriptor;

TaskPtr task(std::string id, std::vector<std::string> required = {}, Value metadata = {}) {
  return std::make_shared<types::Task>(
      types::Task{.task_id = std::move(id),
                  .required_capabilities = std::move(required),
                  .metadata = metadata.is_null() ? Value::object() : std::move(metadata)});
}

std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(DistributionEligibility, Table) {
  struct Case {
    std::string name;
    OrganizationDescriptor org;
    std::vector<std::string> required;
    bool eligible;
  };
  const std::vector<Case> cases = {
      {"one of two capabilities", {.capabilities = {"a"}}, {"a", "b"}, true},
      {"no capabilities, none required", {}, {}, true},
      {"no capabilities, some required", {}, {"a"}, false},
      {"load 9 of 10", {.current_load = 9, .max_concurrent = 10}, {}, true},
      {"load 10 of 10", {.current_load = 10, .max_concurrent = 10}, {}, false},
      {"unavailable", {.available = false}, {}, false},
      {"degraded", {.status = types::OrganizationStatus::DEGRADED}, {}, false},
      {"capability case counts", {.capabilities = {"A"}}, {"a"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eligible(c.org, distinct(c.required)), c.eligible);
  }
}

TEST(DistributionStrategies, ScoresAndTieBreaksByCodePoint) {
  using namespace strategies;
  struct Case {
    std::string name;
    std::shared_ptr<interfaces::DistributionStrategy> strategy;
    std::vector<OrganizationDescriptor> candidates;
    std::vector<std::string> required;
    std::string winner;
  };
  const std::vector<Case> cases = {
      {"cost tie to smaller id",
       std::make_shared<CostStrategy>(),
       {{.organization_id = "b"}, {.organization_id = "a"}},
       {},
       "a"},
      {"upper case first",
       std::make_shared<CostStrategy>(),
       {{.organization_id = "a"}, {.organization_id = "B"}},
       {},
       "B"},
      {"org10 before org2",
       std::make_shared<PriorityStrategy>(),
       {{.organization_id = "org2"}, {.organization_id = "org10"}},
       {},
       "org10"},
      {"empty id first",
       std::make_shared<LatencyStrategy>(),
       {{.organization_id = "x"}, {.organization_id = ""}},
       {},
       ""},
      {"load ratio",
       std::make_shared<LoadStrategy>(),
       {{.organization_id = "a", .current_load = 1, .max_concurrent = 1},
        {.organization_id = "b", .current_load = 5, .max_concurrent = 10}},
       {},
       "b"},
      {"load over zero capacity",
       std::make_shared<LoadStrategy>(),
       {{.organization_id = "a", .current_load = 3, .max_concurrent = 0},
        {.organization_id = "b", .current_load = 2, .max_concurrent = 1}},
       {},
       "b"},
      {"availability unclamped",
       std::make_shared<AvailabilityStrategy>(),
       {{.organization_id = "a", .current_load = 12, .max_concurrent = 10},
        {.organization_id = "b", .current_load = 10, .max_concurrent = 10}},
       {},
       "b"},
      {"capability count",
       std::make_shared<CapabilityStrategy>(),
       {{.organization_id = "a", .capabilities = {"x", "q", "r"}},
        {.organization_id = "b", .capabilities = {"x", "y"}}},
       {"x", "y", "z"},
       "b"},
      {"capability repeats count once",
       std::make_shared<CapabilityStrategy>(),
       {{.organization_id = "b", .capabilities = {"x", "x"}},
        {.organization_id = "a", .capabilities = {"x"}}},
       {"x", "x", "y"},
       "a"},
      {"priority",
       std::make_shared<PriorityStrategy>(),
       {{.organization_id = "a", .priority = 10}, {.organization_id = "b", .priority = 1}},
       {},
       "b"},
      {"confidence",
       std::make_shared<ConfidenceStrategy>(),
       {{.organization_id = "a", .confidence = 0.5}, {.organization_id = "b", .confidence = 0.9}},
       {},
       "b"},
      {"nan never replaces",
       std::make_shared<CostStrategy>(),
       {{.organization_id = "b", .cost_per_request = 1.0},
        {.organization_id = "a", .cost_per_request = std::nan("")}},
       {},
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrganizationList list;
    for (const auto& d : c.candidates) list.push_back(org(d));
    auto chosen = drive(c.strategy->select(task("t", c.required), list));
    EXPECT_EQ(chosen->organization_id, c.winner);
    EXPECT_TRUE(std::find(list.begin(), list.end(), chosen) != list.end());
  }
  auto twin_a = org("same");
  auto twin_b = org("same");
  EXPECT_EQ(drive(CostStrategy().select(task("t"), {twin_a, twin_b})), twin_a);
  for (const auto& c : cases) {
    EXPECT_THROW(drive(c.strategy->select(task("t"), {})), host::ValueError);
  }
  EXPECT_THROW(drive(RoundRobinStrategy().select(task("t"), {})), host::ValueError);
  EXPECT_THROW(drive(RandomStrategy().select(task("t"), {})), host::ValueError);
}

std::vector<std::string> rotate(strategies::RoundRobinStrategy& rr, const OrganizationList& list,
                                int times) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.push_back(drive(rr.select(task("t"), list))->organization_id);
  return out;
}

TEST(DistributionStrategies, RoundRobinKeepsOneCursorPerCandidateSet) {
  strategies::RoundRobinStrategy rr;
  auto a = org("a"), b = org("b"), c = org("c");
  EXPECT_EQ(rotate(rr, {c, a, b}, 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rotate(rr, {a, c}, 1), std::vector<std::string>{"a"});
  EXPECT_EQ(rotate(rr, {b, c, a}, 2), (std::vector<std::string>{"c", "a"}));
  auto x1 = org("x"), x2 = org("x"), y = org("y");
  strategies::RoundRobinStrategy twins;
  OrganizationList with_twins{y, x1, x2};
  EXPECT_EQ(drive(twins.select(task("t"), with_twins)), x1);
  EXPECT_EQ(drive(twins.select(task("t"), with_twins)), x2);
  EXPECT_EQ(drive(twins.select(task("t"), with_twins)), y);
  EXPECT_EQ(drive(twins.select(task("t"), {x1, y})), x1);  // another set, another cursor
  EXPECT_EQ(rotate(twins, {org("alpha"), org("Zed")}, 1), std::vector<std::string>{"Zed"});
}

TEST(DistributionStrategies, SeededRandomIsReproducible) {
  OrganizationList list{org("a"), org("b"), org("c"), org("d")};
  strategies::RandomStrategy first(std::mt19937_64{7}), second(std::mt19937_64{7});
  std::vector<std::string> one, two;
  for (int i = 0; i < 20; ++i) {
    one.push_back(drive(first.select(task("t"), list))->organization_id);
    two.push_back(drive(second.select(task("t"), list))->organization_id);
  }
  EXPECT_EQ(one, two);
  EXPECT_GT(std::set<std::string>(one.begin(), one.end()).size(), 1u);
  EXPECT_EQ(drive(first.select(task("t"), {list[2]})), list[2]);
}

TEST(TaskDistributor, AssignsTakesASlotAndEmits) {
  auto bus = std::make_shared<events::EventEmitter>();
  std::vector<std::pair<std::string, Value>> seen;
  auto record = events::make_handler(
      [&](events::Event& event) { seen.emplace_back(event.name, event.data); });
  bus->on("swarm.distribution.distributed", record);
  bus->on("swarm.distribution.completed", record);
  InMemoryTaskDistributor distributor({.events = bus});
  auto a = org({.organization_id = "a", .capabilities = {"x"}, .current_load = 9});
  auto t = task("t1", {"x"}, Value{{"distribution_strategy", "load"}});
  auto assignment = drive(distributor.distribute(t, {a}));
  EXPECT_EQ(a->current_load, 10);
  EXPECT_EQ(assignment->assignment_id.size(), 36u);
  EXPECT_EQ(t->status, types::TaskStatus::ASSIGNED);
  EXPECT_EQ(t->assigned_organization_id, "a");
  EXPECT_EQ(drive(distributor.get_assignments("t1")).front(), assignment);
  EXPECT_EQ(message_of([&] { drive(distributor.distribute(t, {a})); }),
            "no eligible organization for task t1");
  drive(distributor.complete_assignment(assignment->assignment_id, Value{{"ok", true}}));
  EXPECT_EQ(a->current_load, 9);
  EXPECT_EQ(assignment->output, (Value{{"ok", true}}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second,
            (Value{{"task_id", "t1"}, {"organization_id", "a"}, {"strategy", "load"}}));
  EXPECT_EQ(seen[1].second,
            (Value{{"assignment_id", assignment->assignment_id}, {"status", "completed"}}));
  EXPECT_EQ(message_of([&] { drive(distributor.complete_assignment("nope")); }),
            "unknown assignment: nope");
  EXPECT_EQ(message_of([&] {
              drive(distributor.complete_assignment(assignment->assignment_id, nullptr,
                                                    types::TaskStatus::COMPLETED, "other"));
            }),
            "unknown assignment: " + assignment->assignment_id);
  EXPECT_EQ(distributor.namespaces().keys(), std::vector<std::string>{"__default__"});
}

TEST(TaskDistributor, RefusalsChangeNothing) {
  auto map = std::make_shared<StrategyMap>();
  map->insert_or_assign("only", std::make_shared<strategies::CostStrategy>());
  InMemoryTaskDistributor replaced({.strategies = map});
  auto a = org("a");
  EXPECT_EQ(message_of([&] { drive(replaced.distribute(task("t"), {a})); }),
            "unknown distribution strategy: capability");
  EXPECT_EQ(message_of([&] { drive(replaced.distribute(task("t"), {})); }),
            "no eligible organization for task t");
  InMemoryTaskDistributor distributor;
  EXPECT_EQ(
      message_of([&] {
        drive(distributor.distribute(task("t", {}, Value{{"distribution_strategy", "x"}}), {a}));
      }),
      "unknown distribution strategy: x");
  EXPECT_THROW(drive(distributor.distribute(task("t"), {a}, "__default__")), host::ValueError);
  EXPECT_EQ(a->current_load, 0);
  EXPECT_TRUE(distributor.namespaces().empty());
}

// Suspends, then answers the first candidate as it was offered.
class SlowStrategy : public extensions::DistributionStrategyExtension {
 public:
  std::string name() const override { return "capability"; }
  async::Task<OrganizationPtr> select(TaskPtr, OrganizationList candidates) override {
    co_await async::sleep(10);
    co_return candidates.front();
  }
};

async::Task<std::string> race(InMemoryTaskDistributor& distributor, OrganizationPtr a) {
  auto slow = async::spawn(distributor.distribute(
      task("slow", {}, Value{{"distribution_strategy", "capability"}}), {a}));
  co_await async::yield_now();
  // Fills the last slot while the slow strategy is still choosing.
  co_await distributor.distribute(task("fast", {}, Value{{"distribution_strategy", "cost"}}), {a});
  try {
    co_await slow;
  } catch (const DistributionError& e) {
    co_return e.what();
  }
  co_return "";
}

TEST(TaskDistributor, RechecksAfterASuspendingStrategyAndPrefersExtensions) {
  auto registry = std::make_shared<extensions::OrganizationExtensionRegistry>();
  InMemoryTaskDistributor distributor({.extensions = registry});
  auto a = org({.organization_id = "a", .current_load = 9, .max_concurrent = 10});
  registry->register_distribution(std::make_shared<SlowStrategy>());  // after construction
  EXPECT_EQ(drive(race(distributor, a)),
            "organization a became ineligible for task slow while the distribution strategy "
            "was selecting (load 10/10)");
  EXPECT_EQ(a->current_load, 10);
  EXPECT_TRUE(drive(distributor.get_assignments("slow")).empty());
}

TEST(TaskDistributor, RepeatedCompletionGivesOneSlotBack) {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  auto a = org("a");
  auto b = org("b");
  drive(registry->register_(a));
  InMemoryTaskDistributor distributor({.registry = registry});
  auto first = drive(distributor.distribute(task("t1"), {a}));
  drive(distributor.distribute(task("t2"), {a}));
  EXPECT_EQ(a->current_load, 2);
  drive(distributor.complete_assignment(first->assignment_id));
  drive(distributor.complete_assignment(first->assignment_id, Value{{"again", 1}},
                                        types::TaskStatus::FAILED));
  EXPECT_EQ(a->current_load, 1);  // the other assignment still holds its slot
  EXPECT_EQ(first->status, types::TaskStatus::FAILED);
  EXPECT_EQ(first->output, (Value{{"again", 1}}));
  // An organization the registry no longer knows gets its slot back on the pinned descriptor.
  auto gone = drive(distributor.distribute(task("t3"), {b}));
  drive(registry->unregister("b"));
  drive(distributor.complete_assignment(gone->assignment_id));
  EXPECT_EQ(b->current_load, 0);
}

TEST(TaskDistributor, KeepsOpenAssignmentsAndABoundedNumberOfFinishedOnes) {
  auto worker = org({.organization_id = "w", .max_concurrent = 100});
  InMemoryTaskDistributor distributor({.max_finished_assignments = 3});
  auto open_one = drive(distributor.distribute(task("open"), {worker}));
  std::vector<std::string> finished;
  for (int i = 0; i < 6; ++i) {
    auto made = drive(distributor.distribute(task("t" + std::to_string(i)), {worker}));
    drive(distributor.complete_assignment(made->assignment_id, Value{{"answer", i}}));
    finished.push_back(made->assignment_id);
  }
  auto retried = drive(distributor.distribute(task("t5"), {worker}));  // t5 again, still open
  EXPECT_EQ(distributor.namespaces().at("__default__"),
            (host::TextHashSet{open_one->assignment_id, retried->assignment_id, finished[3],
                               finished[4], finished[5]}));
  EXPECT_TRUE(drive(distributor.get_assignments("t0")).empty());
  EXPECT_EQ(drive(distributor.get_assignments("t5")).size(), 2u);
  EXPECT_EQ(message_of([&] { drive(distributor.complete_assignment(finished[0])); }),
            "unknown assignment: " + finished[0]);
  // A kept finished one may be completed again: no second slot, no drop of another.
  drive(distributor.complete_assignment(finished[5], Value{{"again", true}}));
  EXPECT_EQ(distributor.namespaces().at("__default__").size(), 5u);
  EXPECT_EQ(worker->current_load, 2);
  drive(distributor.complete_assignment(open_one->assignment_id));
  EXPECT_EQ(worker->current_load, 1);
  EXPECT_EQ(distributor.namespaces().at("__default__"),
            (host::TextHashSet{retried->assignment_id, finished[4], finished[5],
                               open_one->assignment_id}));

  for (std::optional<std::int64_t> unbounded :
       {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
        std::optional<std::int64_t>{-1}}) {
    InMemoryTaskDistributor keeps_all({.max_finished_assignments = unbounded});
    for (int i = 0; i < 5; ++i) {
      auto made = drive(keeps_all.distribute(task("t"), {worker}));
      drive(keeps_all.complete_assignment(made->assignment_id));
    }
    EXPECT_EQ(drive(keeps_all.get_assignments("t")).size(), 5u);
  }
}

TEST(TaskDistributor, FinishedAssignmentsStayBoundedByDefault) {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  InMemoryTaskDistributor distributor({.registry = registry});
  auto worker = org({.organization_id = "w", .max_concurrent = 1});
  drive(registry->register_(worker));
  std::vector<std::size_t> kept;
  for (int i = 1; i <= 8000; ++i) {
    auto made = drive(distributor.distribute(task("t" + std::to_string(i)), registry->members()));
    drive(distributor.complete_assignment(made->assignment_id, Value{{"answer", i}}));
    if (i == 2000 || i == 8000) kept.push_back(distributor.namespaces().at("__default__").size());
  }
  EXPECT_EQ(kept, (std::vector<std::size_t>{1000, 1000}));
  // Nor does an assignment, open or finished, keep its organization's descriptor alive: its slot
  // comes back to the count it was taken from all the same.
  std::weak_ptr<OrganizationDescriptor> left = worker;
  auto last = drive(distributor.distribute(task("last"), {worker}));
  drive(registry->unregister("w"));
  worker.reset();
  EXPECT_TRUE(left.expired());
  EXPECT_EQ(drive(distributor.complete_assignment(last->assignment_id))->status,
            types::TaskStatus::COMPLETED);
}

using Registry = registry::InMemoryAgentOrganizationRegistry;

using test::worker;

// A registry of the host's own that forwards the members the interface requires to the
// library's registry (a logging or auditing wrapper). With `pause_ms`, registrations, departures
// and reads wait that long before and after they forward (a store across the network, an audit
// log written afterwards). With `stores_copies`, it stores a copy of each descriptor it is
// handed (a gateway that annotates what it stores).
class ForwardingRegistry : public interfaces::AgentOrganizationRegistry {
 public:
  explicit ForwardingRegistry(double pause_ms = 0, bool stores_copies = false)
      : pause_ms_(pause_ms), stores_copies_(stores_copies) {}

 protected:
  async::Task<void> do_register(OrganizationPtr descriptor, interfaces::Tenant tenant) override {
    co_await pause();
    if (stores_copies_ && descriptor) {
      descriptor = std::make_shared<OrganizationDescriptor>(*descriptor);
    }
    co_await inner_.register_(std::move(descriptor), std::move(tenant));
    co_await pause();
  }
  async::Task<void> do_unregister(std::string id, interfaces::Tenant tenant) override {
    co_await pause();
    co_await inner_.unregister(std::move(id), std::move(tenant));
    co_await pause();
  }
  async::Task<OrganizationPtr> do_get(std::string id, interfaces::Tenant tenant) override {
    co_await pause();
    OrganizationPtr found = co_await inner_.get(std::move(id), std::move(tenant));
    co_await pause();
    co_return found;
  }
  async::Task<OrganizationList> do_list_organizations(std::optional<std::string> domain,
                                                      interfaces::Tenant tenant) override {
    co_return co_await inner_.list_organizations(std::move(domain), std::move(tenant));
  }
  async::Task<OrganizationList> do_find_by_domain(std::string domain,
                                                  interfaces::Tenant tenant) override {
    co_return co_await inner_.find_by_domain(std::move(domain), std::move(tenant));
  }

 private:
  async::Task<void> pause() {
    if (pause_ms_ > 0) co_await async::sleep(pause_ms_);
  }

  double pause_ms_;
  bool stores_copies_;
  Registry inner_;
};

// A registry of the host's own written against the interface alone, one namespace, that either
// carries a stored descriptor's load over to a replacement of load 0 (as the descriptor's load
// is documented) or simply replaces it.
class HostRegistry : public interfaces::AgentOrganizationRegistry {
 public:
  explicit HostRegistry(bool carries_load) : carries_load_(carries_load) {}

 protected:
  async::Task<void> do_register(OrganizationPtr descriptor, interfaces::Tenant) override {
    OrganizationPtr& slot = members_[descriptor->organization_id];
    if (carries_load_ && slot && descriptor->current_load == 0) {
      descriptor->current_load = slot->current_load;
    }
    slot = std::move(descriptor);
    co_return;
  }
  async::Task<void> do_unregister(std::string id, interfaces::Tenant) override {
    members_.erase(id);
    co_return;
  }
  async::Task<OrganizationPtr> do_get(std::string id, interfaces::Tenant) override {
    const auto found = members_.find(id);
    co_return found == members_.end() ? nullptr : found->second;
  }
  async::Task<OrganizationList> do_list_organizations(std::optional<std::string>,
                                                      interfaces::Tenant) override {
    OrganizationList all;
    for (const auto& [id, descriptor] : members_) all.push_back(descriptor);
    co_return all;
  }
  async::Task<OrganizationList> do_find_by_domain(std::string domain,
                                                  interfaces::Tenant tenant) override {
    co_return co_await do_list_organizations(std::move(domain), std::move(tenant));
  }

 private:
  bool carries_load_;
  std::map<std::string, OrganizationPtr> members_;
};

// The registries a distributor can stand behind: the library's and a host's own.
struct Behind {
  const char* name;
  std::function<std::shared_ptr<interfaces::AgentOrganizationRegistry>()> make;
  bool carries_load;
};

std::vector<Behind> behind_every_registry() {
  return {
      {"the library's registry", [] { return std::make_shared<Registry>(); }, true},
      {"a host's registry forwarding to the library's",
       [] { return std::make_shared<ForwardingRegistry>(); }, true},
      {"a host's registry storing copies in the library's",
       [] { return std::make_shared<ForwardingRegistry>(0, true); }, false},
      {"a host's own registry carrying the load over",
       [] { return std::make_shared<HostRegistry>(true); }, true},
      {"a host's own registry that only replaces",
       [] { return std::make_shared<HostRegistry>(false); }, false},
  };
}

// Whether the audit a registry writes after each store is down, and how long it then takes
// before it raises.
struct Audit {
  bool down = false;
  double ms = 0;
};

// `Base` with that audit after each registration it stores.
template <class Base>
class AuditedAfterStore : public Base {
 public:
  template <class... Args>
  explicit AuditedAfterStore(std::shared_ptr<const Audit> audit, Args... args)
      : Base(args...), audit_(std::move(audit)) {}

 protected:
  async::Task<void> do_register(OrganizationPtr descriptor, interfaces::Tenant tenant) override {
    co_await Base::do_register(std::move(descriptor), std::move(tenant));
    if (!audit_->down) co_return;
    if (audit_->ms > 0) co_await async::sleep(audit_->ms);
    throw types::SwarmError("audit sink down");
  }

 private:
  std::shared_ptr<const Audit> audit_;
};

struct Audited {
  const char* name;
  std::function<std::shared_ptr<interfaces::AgentOrganizationRegistry>(
      std::shared_ptr<const Audit>)>
      make;
};

template <class Base, class... Args>
Audited audited(const char* name, Args... args) {
  return {name,
          [=](std::shared_ptr<const Audit> audit)
              -> std::shared_ptr<interfaces::AgentOrganizationRegistry> {
            return std::make_shared<AuditedAfterStore<Base>>(std::move(audit), args...);
          }};
}

async::Task<void> heartbeat_under(double limit_ms,
                                  std::shared_ptr<interfaces::AgentOrganizationRegistry> registry) {
  try {
    co_await async::wait_for(registry->register_(worker()), limit_ms);
  } catch (const std::exception&) {  // the audit's error, or the heartbeat's time-out
  }
}

TEST(TaskDistributor, ARegistrationThatRaisesOrIsCancelledAfterTheStoreLosesNoSlot) {
  // A heartbeat re-registers the worker of cap 1 while task A runs; the registry stores it, then
  // its audit raises, or outlasts the heartbeat's time-out, or the time-out falls on any other
  // await of the registration (the forwarding registry waits 1 ms around each call).
  const std::vector<Audited> registries = {
      audited<Registry>("the library's registry"),
      audited<ForwardingRegistry>("a forwarding registry", 0.0, false),
      audited<ForwardingRegistry>("a forwarding registry storing copies", 0.0, true),
      audited<ForwardingRegistry>("a suspending forwarding registry", 1.0, false),
      audited<ForwardingRegistry>("a suspending forwarding registry storing copies", 1.0, true),
      audited<HostRegistry>("a host's own registry carrying the load over", true),
      audited<HostRegistry>("a host's own registry that only replaces", false),
  };
  struct Heartbeat {
    bool audit_down;
    double audit_ms, limit_ms;
  };
  std::vector<Heartbeat> heartbeats = {{false, 0, 100}, {true, 0, 100}, {true, 500, 100}};
  for (double limit = 0; limit <= 8; limit += 0.5) heartbeats.push_back({false, 0, limit});
  for (const Audited& behind : registries) {
    for (const Heartbeat& beat : heartbeats) {
      SCOPED_TRACE(::testing::Message()
                   << behind.name << ", audit down " << beat.audit_down << " for " << beat.audit_ms
                   << " ms, time-out " << beat.limit_ms << " ms");
      auto audit = std::make_shared<Audit>();
      auto registry = behind.make(audit);
      InMemoryTaskDistributor distributor({.registry = registry});
      auto give = [&](const std::string& id) {
        return drive(distributor.distribute(task(id), drive(registry->list_organizations())));
      };
      drive(registry->register_(worker()));
      auto a = give("A");
      *audit = {.down = beat.audit_down, .ms = beat.audit_ms};
      drive(heartbeat_under(beat.limit_ms, registry));
      *audit = {};
      drive(distributor.complete_assignment(a->assignment_id));
      // Nothing runs: the registered descriptor, stored or not by the heartbeat, has its slot.
      EXPECT_EQ(drive(registry->get("w"))->current_load, 0);
      EXPECT_NO_THROW(give("B"));
      EXPECT_THROW(give("C"), DistributionError);
    }
  }
}

// The library's registry whose reads fail from the moment a registration stored, while
// `reads_fail_after_store` holds (a read replica that lags behind and errs).
class ReadsFailAfterStore : public Registry {
 public:
  bool reads_fail_after_store = false;

 protected:
  async::Task<void> do_register(OrganizationPtr descriptor, interfaces::Tenant tenant) override {
    co_await Registry::do_register(std::move(descriptor), std::move(tenant));
    reads_fail_ = reads_fail_after_store;
  }
  async::Task<OrganizationPtr> do_get(std::string organization_id,
                                      interfaces::Tenant tenant) override {
    if (reads_fail_ && reads_fail_after_store) throw types::SwarmError("read replica down");
    co_return co_await Registry::do_get(std::move(organization_id), std::move(tenant));
  }

 private:
  bool reads_fail_ = false;
};

TEST(TaskDistributor, ARegistrationThatStoredLosesNoSlotWhenTheRegistryCannotBeReadAfterwards) {
  auto registry = std::make_shared<ReadsFailAfterStore>();
  InMemoryTaskDistributor distributor({.registry = registry});
  auto give = [&](const std::string& id) {
    return drive(distributor.distribute(task(id), drive(registry->list_organizations())));
  };
  drive(registry->register_(worker()));
  auto a = give("A");
  registry->reads_fail_after_store = true;
  EXPECT_NO_THROW(drive(registry->register_(worker())));  // the registration itself succeeded
  registry->reads_fail_after_store = false;
  drive(distributor.complete_assignment(a->assignment_id));
  EXPECT_EQ(drive(registry->get("w"))->current_load, 0);
  EXPECT_NO_THROW(give("B"));
  EXPECT_THROW(give("C"), DistributionError);
}

async::Task<void> completion_under(double start_ms, double limit_ms,
                                   InMemoryTaskDistributor& distributor, std::string id) {
  co_await async::sleep(start_ms);
  try {
    co_await async::wait_for(distributor.complete_assignment(std::move(id)), limit_ms);
  } catch (const std::exception&) {  // the completion's time-out
  }
}

TEST(TaskDistributor, ACompletionCancelledBehindAReRegistrationGivesTheSlotBack) {
  // The completion of A waits for the turn of a slow re-registration of its worker (1 ms around
  // each call of the forwarding registry) under a time-out that ends it at any await.
  for (const bool copies : {false, true}) {
    for (double start = 0; start <= 4; start += 1) {
      // From 0.5 ms: under a time-out of 0 the completion never starts.
      for (double limit = 0.5; limit <= 8; limit += 0.5) {
        SCOPED_TRACE(::testing::Message() << "copies " << copies << ", completion at " << start
                                          << " ms under a " << limit << " ms time-out");
        auto registry = std::make_shared<ForwardingRegistry>(1, copies);
        InMemoryTaskDistributor distributor({.registry = registry});
        auto give = [&](const std::string& id) {
          return drive(distributor.distribute(task(id), drive(registry->list_organizations())));
        };
        drive(registry->register_(worker()));
        auto a = give("A");
        std::vector<async::Task<void>> steps;
        steps.push_back(registry->register_(worker()));
        steps.push_back(completion_under(start, limit, distributor, a->assignment_id));
        drive(async::gather(std::move(steps)));
        EXPECT_EQ(a->status, types::TaskStatus::COMPLETED);
        EXPECT_EQ(drive(registry->get("w"))->current_load, 0);
        EXPECT_NO_THROW(give("B"));
        EXPECT_THROW(give("C"), DistributionError);
      }
    }
  }
}

TEST(TaskDistributor, GivesASlotBackToTheDescriptorCarryingIt) {
  struct Join {
    std::size_t descriptor;  // an index into the case's descriptors, new ones made as needed
    bool fresh;              // unregistered first, rather than replaced in place
  };
  struct Case {
    const char* name;
    std::vector<Join> joins;          // after task A took descriptor 0's slot
    bool give_b;                      // task B given after the joins
    std::vector<std::int64_t> loads;  // of each descriptor once A is completed, behind a registry
                                      // that carries the load over
  };
  const std::vector<Case> cases = {
      {"unregistered, then registered afresh while A runs", {{1, true}}, true, {0, 1}},
      {"replaced in place: the replacement took the load over", {{1, false}}, false, {1, 0}},
      {"replaced in place twice", {{1, false}, {2, false}}, false, {1, 1, 0}},
      {"replaced in place, then a new one registered afresh",
       {{1, false}, {2, true}},
       true,
       {1, 0, 1}},
      {"the first registered again over its replacement", {{1, false}, {0, false}}, false, {0, 1}},
  };
  const std::vector<Behind> registries = behind_every_registry();
  for (const Behind& behind : registries) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(behind.name) + ": " + c.name);
      auto registry = behind.make();
      InMemoryTaskDistributor distributor({.registry = registry});
      auto give = [&](const std::string& id) {
        return drive(distributor.distribute(task(id), drive(registry->list_organizations())));
      };
      std::vector<OrganizationPtr> descriptors{worker()};
      drive(registry->register_(descriptors[0]));
      auto a = give("A");
      for (const Join& join : c.joins) {
        if (join.descriptor == descriptors.size()) descriptors.push_back(worker());
        if (join.fresh) drive(registry->unregister("w"));
        drive(registry->register_(descriptors[join.descriptor]));
      }
      if (c.give_b) give("B");
      drive(distributor.complete_assignment(a->assignment_id));
      // The registered descriptor counts exactly the task still running on it.
      EXPECT_EQ(drive(registry->get("w"))->current_load, c.give_b ? 1 : 0);
      if (behind.carries_load) {
        std::vector<std::int64_t> loads;
        for (const auto& d : descriptors) loads.push_back(d->current_load);
        EXPECT_EQ(loads, c.loads);
      }
      // The cap holds: a slot is free exactly when no task runs on the registered descriptor.
      if (c.give_b) {
        EXPECT_THROW(give("C"), DistributionError);
      } else {
        EXPECT_NO_THROW(give("C"));
      }
    }
  }
}

TEST(TaskDistributor, AReplacementGivenALoadTakesTheSlotsOver) {
  // A host re-registers a copy of the worker's descriptor made while A alone ran, after B has
  // started too: the copy names a load of its own (1), and counts the running tasks from then on.
  for (const Behind& behind : behind_every_registry()) {
    SCOPED_TRACE(behind.name);
    auto registry = behind.make();
    InMemoryTaskDistributor distributor({.registry = registry});
    auto give = [&](const std::string& id) {
      return drive(distributor.distribute(task(id), drive(registry->list_organizations())));
    };
    drive(registry->register_(org({.organization_id = "w", .max_concurrent = 2})));
    auto a = give("A");
    auto copy = std::make_shared<OrganizationDescriptor>(*drive(registry->get("w")));
    auto b = give("B");
    drive(registry->register_(copy));
    drive(distributor.complete_assignment(a->assignment_id));
    drive(distributor.complete_assignment(b->assignment_id));
    // Nothing runs: both slots are free again, and no more.
    EXPECT_EQ(drive(registry->get("w"))->current_load, 0);
    EXPECT_NO_THROW(give("C"));
    EXPECT_NO_THROW(give("D"));
    EXPECT_THROW(give("E"), DistributionError);
  }
}

// An in-memory registry whose reads take a turn of the loop.
class SlowRegistry : public Registry {
 protected:
  async::Task<OrganizationPtr> do_get(std::string organization_id,
                                      interfaces::Tenant tenant) override {
    co_await async::sleep(10);
    co_return co_await Registry::do_get(std::move(organization_id), std::move(tenant));
  }
};

async::Task<void> cancelled_completion(InMemoryTaskDistributor& distributor, std::string id) {
  auto completing = async::spawn(distributor.complete_assignment(id));
  co_await async::yield_now();
  completing.cancel();
  try {
    co_await completing;
  } catch (const async::CancelledError&) {
  }
}

async::Task<void> racing_completions(InMemoryTaskDistributor& distributor,
                                     std::shared_ptr<Registry> registry, std::string id) {
  auto one = async::spawn(distributor.complete_assignment(id));
  auto two = async::spawn(distributor.complete_assignment(id, Value{{"second", true}}));
  co_await async::yield_now();
  // While both deliver their events the worker leaves and a new one joins.
  co_await registry->unregister("w");
  co_await registry->register_(worker());
  co_await one;
  co_await two;
}

TEST(TaskDistributor, ACompletionInterruptedOrRepeatedGivesOneSlotBack) {
  auto registry = std::make_shared<SlowRegistry>();
  InMemoryTaskDistributor distributor({.events = test::slow_completion_events(10),
                                       .registry = registry,
                                       .max_finished_assignments = 1});
  auto first = org({.organization_id = "w", .max_concurrent = 2});
  drive(registry->register_(first));
  auto a = drive(distributor.distribute(task("A"), registry->members()));
  auto b = drive(distributor.distribute(task("B"), registry->members()));
  drive(cancelled_completion(distributor, a->assignment_id));
  // A's completion was cancelled while its event was delivered: its slot went back before.
  EXPECT_EQ(a->status, types::TaskStatus::COMPLETED);
  EXPECT_EQ(first->current_load, 1);
  drive(racing_completions(distributor, registry, b->assignment_id));
  EXPECT_EQ(first->current_load, 0);
  EXPECT_EQ(registry->find("w")->current_load, 0);
  EXPECT_EQ(b->output, (Value{{"second", true}}));
  EXPECT_EQ(distributor.namespaces().at("__default__"), (host::TextHashSet{b->assignment_id}));
  drive(distributor.complete_assignment(b->assignment_id));
  EXPECT_EQ(first->current_load, 0);
}

// A registry whose next `own_cancels` registrations store the descriptor and then end with a
// CancelledError of their own.
class OwnCancellingRegistry : public Registry {
 public:
  int own_cancels = 0;

 protected:
  async::Task<void> do_register(OrganizationPtr descriptor, interfaces::Tenant tenant) override {
    co_await Registry::do_register(std::move(descriptor), std::move(tenant));
    if (own_cancels > 0) {
      --own_cancels;
      co_await test_support::stop_own_worker();
    }
  }
};

// A registration whose registry ends with a CancelledError of its own, under a caller that handled
// a cancel of its own before, is the registry's refusal, which counts nothing: the load it was
// handed does not replace the count, as a registration its caller cut would.
TEST(TaskDistributor,
     ARegistrysOwnCancelOnARegistrationIsItsFailureWhateverTheCallerHandledBefore) {
  auto registry = std::make_shared<OwnCancellingRegistry>();
  InMemoryTaskDistributor distributor({.registry = registry});
  drive(registry->register_(org({.organization_id = "w", .max_concurrent = 2})));
  auto a = drive(distributor.distribute(task("A"), registry->members()));
  registry->own_cancels = 1;
  EXPECT_THROW(drive(test_support::after_a_handled_cancel(registry->register_(
                   org({.organization_id = "w", .current_load = 2, .max_concurrent = 2})))),
               async::CancelledError);
  EXPECT_EQ(drive(registry->get("w"))->current_load, 1);
  drive(distributor.complete_assignment(a->assignment_id));
  EXPECT_EQ(drive(registry->get("w"))->current_load, 0);
}

async::Task<OrganizationPtr> replaced_while_choosing(InMemoryTaskDistributor& distributor,
                                                     Registry& registry, std::string id) {
  auto choosing = async::spawn(distributor.distribute(
      task(std::move(id), {}, Value{{"distribution_strategy", "capability"}}), registry.members()));
  co_await async::yield_now();
  co_await registry.register_(worker());  // in place, while the strategy chooses
  auto made = co_await choosing;
  co_return registry.find(made->organization_id);
}

TEST(TaskDistributor, ATaskChosenOnAReplacedDescriptorCountsInItsReplacementsLoad) {
  auto extensions = std::make_shared<extensions::OrganizationExtensionRegistry>();
  extensions->register_distribution(std::make_shared<SlowStrategy>());
  auto registry = std::make_shared<Registry>();
  InMemoryTaskDistributor distributor({.extensions = extensions, .registry = registry});
  auto first = worker();
  drive(registry->register_(first));
  OrganizationPtr replacement = drive(replaced_while_choosing(distributor, *registry, "A"));
  // The strategy chose the replaced descriptor; its replacement counts the slot, so the cap of
  // one holds and the completion frees it there.
  EXPECT_EQ(replacement->current_load, 1);
  EXPECT_THROW(drive(distributor.distribute(task("B"), registry->members())), DistributionError);
  drive(distributor.complete_assignment(drive(distributor.get_assignments("A"))[0]->assignment_id));
  EXPECT_EQ(replacement->current_load, 0);
}

TEST(TaskDistributor, LoadsFollowTheirSlotsThroughReRegistrations) {
  std::mt19937_64 rng(99);
  auto registry = std::make_shared<Registry>();
  InMemoryTaskDistributor distributor({.registry = registry, .max_finished_assignments = 5});
  const std::vector<std::string> names{"a", "b"};
  auto fresh = [](const std::string& name) {
    return org({.organization_id = name, .max_concurrent = 2});
  };
  for (const auto& name : names) drive(registry->register_(fresh(name)));
  // The descriptor carrying each open assignment's slot, moved as re-registrations move it.
  std::map<std::string, OrganizationPtr> holder;
  for (int step = 0; step < 600; ++step) {
    const std::string& name = names[rng() % names.size()];
    switch (rng() % 5) {
      case 0:
      case 1:
        try {
          auto made = drive(distributor.distribute(task("t"), registry->members()));
          holder[made->assignment_id] = registry->find(made->organization_id);
        } catch (const DistributionError&) {
        }
        break;
      case 2:
        if (!holder.empty()) {
          auto it = std::next(holder.begin(), static_cast<std::ptrdiff_t>(rng() % holder.size()));
          drive(distributor.complete_assignment(it->first));
          if (rng() % 2) drive(distributor.complete_assignment(it->first));
          holder.erase(it);
        }
        break;
      case 3: {  // replaced in place: the new descriptor takes the slots over
        OrganizationPtr replaced = registry->find(name);
        OrganizationPtr by = fresh(name);
        drive(registry->register_(by));
        for (auto& [id, held] : holder) {
          if (held == replaced) held = by;
        }
        break;
      }
      default:  // unregistered and registered afresh: the slots stay behind
        drive(registry->unregister(name));
        drive(registry->register_(fresh(name)));
    }
    for (const auto& d : registry->members()) {
      auto carried = std::count_if(holder.begin(), holder.end(),
                                   [&](const auto& entry) { return entry.second == d; });
      ASSERT_EQ(d->current_load, carried) << d->organization_id << " at step " << step;
      ASSERT_LE(d->current_load, d->max_concurrent);
    }
    const auto spaces = distributor.namespaces();
    const auto* kept = spaces.get("__default__");
    ASSERT_LE(kept ? kept->size() : 0, holder.size() + 5);
  }
}

async::Task<void> after(double ms, async::Task<void> step) {
  co_await async::sleep(ms);
  co_await std::move(step);
}

async::Task<void> finish_after(double ms, InMemoryTaskDistributor& distributor, std::string id) {
  co_await async::sleep(ms);
  co_await distributor.complete_assignment(std::move(id));
}

async::Task<void> give_after(double ms, InMemoryTaskDistributor& distributor,
                             interfaces::AgentOrganizationRegistry& registry) {
  co_await async::sleep(ms);
  try {
    co_await distributor.distribute(task("B"), co_await registry.list_organizations());
  } catch (const DistributionError&) {
  }
}

TEST(TaskDistributor, SlotsFollowReRegistrationsThatSuspend) {
  // Two in-place re-registrations of a worker of cap 2 while task A runs, started `second` ms
  // apart, with A finished and task B given at every half millisecond of their course.
  for (const double second : {0.0, 1.5, 3.0}) {
    for (double finish = 0; finish <= 10; finish += 0.5) {
      for (double give = 0; give <= 10; give += 2.5) {
        SCOPED_TRACE(::testing::Message() << "second at " << second << ", A finished at " << finish
                                          << ", B given at " << give);
        auto registry = std::make_shared<ForwardingRegistry>(1);
        InMemoryTaskDistributor distributor({.registry = registry});
        auto fresh = [] { return org({.organization_id = "w", .max_concurrent = 2}); };
        drive(registry->register_(fresh()));
        auto a = drive(distributor.distribute(task("A"), drive(registry->list_organizations())));
        std::vector<async::Task<void>> steps;
        steps.push_back(registry->register_(fresh()));
        steps.push_back(after(second, registry->register_(fresh())));
        steps.push_back(finish_after(finish, distributor, a->assignment_id));
        steps.push_back(give_after(give, distributor, *registry));
        drive(async::gather(std::move(steps)));
        // Only B runs now, on the registered descriptor: one slot of two is free.
        EXPECT_EQ(drive(registry->get("w"))->current_load, 1);
        EXPECT_NO_THROW(
            drive(distributor.distribute(task("C"), drive(registry->list_organizations()))));
        EXPECT_THROW(
            drive(distributor.distribute(task("D"), drive(registry->list_organizations()))),
            DistributionError);
      }
    }
  }
}

TEST(TaskDistributor, LoadsMatchOpenAssignmentsUnderRandomUse) {
  std::mt19937_64 rng(12345);
  InMemoryTaskDistributor distributor;
  OrganizationList orgs{org({.organization_id = "a", .max_concurrent = 3}),
                        org({.organization_id = "b", .max_concurrent = 2}),
                        org({.organization_id = "c", .max_concurrent = 4})};
  struct Open {
    std::string id;
    interfaces::Tenant tenant;
    std::string org;
  };
  std::vector<Open> open;
  std::vector<std::string> names;
  for (const auto& m : types::DistributionStrategyType::members()) names.push_back(m.value());
  for (int step = 0; step < 400; ++step) {
    interfaces::Tenant tenant = rng() % 2 ? interfaces::Tenant{"t"} : std::nullopt;
    if (rng() % 3 != 0) {
      auto t = task("task" + std::to_string(step), {},
                    Value{{"distribution_strategy", names[rng() % names.size()]}});
      try {
        auto made = drive(distributor.distribute(t, orgs, tenant));
        open.push_back({made->assignment_id, tenant, made->organization_id});
      } catch (const DistributionError&) {
      }
    } else if (!open.empty()) {
      std::size_t i = rng() % open.size();
      drive(distributor.complete_assignment(open[i].id, nullptr, types::TaskStatus::COMPLETED,
                                            open[i].tenant));
      if (rng() % 2) {
        drive(distributor.complete_assignment(open[i].id, nullptr, types::TaskStatus::COMPLETED,
                                              open[i].tenant));
      }
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const auto& o : orgs) {
      auto held = std::count_if(open.begin(), open.end(),
                                [&](const Open& x) { return x.org == o->organization_id; });
      ASSERT_EQ(o->current_load, held) << o->organization_id << " at step " << step;
      ASSERT_LE(o->current_load, o->max_concurrent);
    }
  }
}

}  // namespace
}  // namespace korvel::swarm::distribution
