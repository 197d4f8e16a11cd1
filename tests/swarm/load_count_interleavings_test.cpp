// Seeded interleavings of heartbeats, departures, distributions, completions and reads, every call
// under a deadline that may cut it at any await, against a host's registry whose every call may
// answer at once, late or never, raise, or end with a CancelledError of its own, and which may
// forward to the library's registry or store and hand out copies. Whatever happens, the load the
// library counts for each organization is the number of its tasks running since it last
// registered afresh: no slot is lost, none is given twice, no agent runs more than its
// `max_concurrent`, and every descriptor a read hands out shows that load. Where heartbeats
// re-register one record kept across departures, the settled loads hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/swarm/distribution/in_memory.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm {
namespace {

using interfaces::AssignmentPtr;
using interfaces::OrganizationList;
using interfaces::OrganizationPtr;
using interfaces::Tenant;
using Member = std::pair<Tenant, std::string>;

const std::array<Tenant, 2> kTenants{Tenant{}, Tenant{"t"}};
const std::array<std::string, 2> kIds{"w", "v"};

// One scenario's shared state: its random source, how its host behaves, and the departures the
// library counted (each one that returned), per member.
struct World {
  explicit World(std::uint64_t seed) : rng(seed) {}

  std::mt19937_64 rng;
  std::shared_ptr<async::Event> never = std::make_shared<async::Event>();
  // Every call of the host answers at once: the final checks.
  bool calm = false;
  // Each member's heartbeats register its one record, kept by the host across departures, whose
  // load shows the slots of its earlier registrations too: only the final checks hold then.
  bool own_records = false;
  std::map<Member, OrganizationPtr> records;
  std::map<Member, int> departures;
  std::map<std::string, std::int64_t> cap;  // max_concurrent per id

  int below(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }
  double deadline() {
    static constexpr std::array<double, 9> kDeadlines{0, 0.5, 1, 2, 3, 5, 8, 13, 50};
    return kDeadlines[static_cast<std::size_t>(below(kDeadlines.size()))];
  }
};

// One await of a host's call: at once, late, never, a failure, or a cancel of the host's own.
async::Task<void> host_step(std::shared_ptr<World> world) {
  if (world->calm) co_return;
  const int roll = world->below(20);
  if (roll < 10) co_return;
  if (roll < 15) {
    co_await async::sleep(world->below(8) + 0.5);
  } else if (roll < 17) {
    const auto never = world->never;
    co_await never->wait();
  } else if (roll < 19) {
    throw types::SwarmError("directory: connection reset");
  } else {
    throw async::CancelledError("the directory client's own worker was cancelled");
  }
}

// A host's registry in front of the library's: each call awaits a host step before and after it
// reaches the directory. With `stores_copies` it stores a copy of what it is handed; with
// `reads_copies` its reads hand out copies; with `nested` it registers through the directory's
// interface (the directory counts too) rather than its synchronous form.
class FickleRegistry : public interfaces::AgentOrganizationRegistry {
 public:
  FickleRegistry(std::shared_ptr<World> world, bool stores_copies, bool reads_copies, bool nested)
      : world_(std::move(world)),
        stores_copies_(stores_copies),
        reads_copies_(reads_copies),
        nested_(nested) {}

 protected:
  async::Task<void> do_register(OrganizationPtr descriptor, Tenant tenant) override {
    co_await host_step(world_);
    if (stores_copies_) descriptor = std::make_shared<types::OrganizationDescriptor>(*descriptor);
    if (nested_) {
      co_await directory_->register_(std::move(descriptor), tenant);
    } else {
      directory_->store(std::move(descriptor), tenant);
    }
    co_await host_step(world_);
  }
  async::Task<void> do_unregister(std::string id, Tenant tenant) override {
    co_await host_step(world_);
    co_await directory_->unregister(id, tenant);
    co_await host_step(world_);
    ++world_->departures[{tenant, id}];  // returned: the departure counts from here
  }
  async::Task<OrganizationPtr> do_get(std::string id, Tenant tenant) override {
    co_await host_step(world_);
    OrganizationPtr found = directory_->find(id, tenant);
    co_return reads_copies_&& found ? std::make_shared<types::OrganizationDescriptor>(*found)
                                    : found;
  }
  async::Task<OrganizationList> do_list_organizations(std::optional<std::string> domain,
                                                      Tenant tenant) override {
    co_await host_step(world_);
    OrganizationList found = directory_->members(domain, tenant);
    if (reads_copies_) {
      for (auto& d : found) d = std::make_shared<types::OrganizationDescriptor>(*d);
    }
    co_return found;
  }
  async::Task<OrganizationList> do_find_by_domain(std::string domain, Tenant tenant) override {
    co_return co_await do_list_organizations(std::move(domain), std::move(tenant));
  }

 private:
  std::shared_ptr<World> world_;
  bool stores_copies_, reads_copies_, nested_;
  std::shared_ptr<registry::InMemoryAgentOrganizationRegistry> directory_ =
      std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
};

// Chooses a random candidate, at once or after a while (loads move meanwhile), and notes how many
// departures of the chosen member the library had counted then: its slot is taken right after.
class FickleStrategy : public interfaces::DistributionStrategy {
 public:
  explicit FickleStrategy(std::shared_ptr<World> world) : world_(std::move(world)) {}
  std::string name() const override { return "fickle"; }
  async::Task<OrganizationPtr> select(interfaces::TaskPtr task,
                                      OrganizationList candidates) override {
    const auto world = world_;
    if (world->below(2) == 0) co_await async::sleep(world->below(6) + 0.5);
    OrganizationPtr chosen = candidates[static_cast<std::size_t>(world->below(candidates.size()))];
    const Tenant tenant = task->metadata["tenant"].is_null()
                              ? Tenant{}
                              : Tenant{task->metadata["tenant"].get<std::string>()};
    task->metadata["departures"] = world->departures[{tenant, chosen->organization_id}];
    co_return chosen;
  }

 private:
  std::shared_ptr<World> world_;
};

async::Task<void> slow_or_failing_event(std::shared_ptr<World> world) {
  if (world->calm) co_return;
  const int roll = world->below(4);
  if (roll == 0) throw types::SwarmError("event sink down");
  if (roll == 1) co_await async::sleep(world->below(5) + 0.5);
}

// A task the distributor gave, and how many departures of its member the library had counted
// when its slot was taken.
struct Given {
  Member member;
  int departures = 0;
  AssignmentPtr assignment;
};

struct Scenario {
  std::shared_ptr<World> world;
  std::shared_ptr<FickleRegistry> registry;
  std::shared_ptr<distribution::InMemoryTaskDistributor> distributor;
  std::vector<Given> given;
  std::vector<std::pair<Tenant, OrganizationList>> seen_lists;  // kept, to offer stale ones
  int next_task = 0;
};

OrganizationPtr fresh(World& world, const std::string& id) {
  return test::org({.organization_id = id, .max_concurrent = world.cap.at(id)});
}

// What a heartbeat of `member` registers.
OrganizationPtr beat_of(World& world, const Member& member) {
  if (!world.own_records) return fresh(world, member.second);
  OrganizationPtr& record = world.records[member];
  if (!record) record = fresh(world, member.second);
  return record;
}

// The tasks running on `member` that count in its load now.
std::int64_t running(const Scenario& s, const Member& member) {
  const auto departed = s.world->departures.find(member);
  const int departures = departed == s.world->departures.end() ? 0 : departed->second;
  return std::count_if(s.given.begin(), s.given.end(), [&](const Given& g) {
    return g.member == member && g.departures == departures &&
           g.assignment->status == types::TaskStatus::ASSIGNED;
  });
}

std::int64_t counted(const Scenario& s, const Member& member) {
  types::OrganizationDescriptor probe{.organization_id = member.second};
  s.registry->show_load(probe, member.first);
  return probe.current_load;
}

// Every load is what the tasks running since the last departure count, none over its cap.
void check(const Scenario& s, const char* after) {
  for (const Tenant& tenant : kTenants) {
    for (const std::string& id : kIds) {
      const Member member{tenant, id};
      const std::int64_t now = running(s, member);
      ASSERT_EQ(counted(s, member), now)
          << id << " in " << tenant.value_or("default") << " after " << after;
      ASSERT_LE(now, s.world->cap.at(id)) << id << " after " << after;
    }
  }
}

// After one operation: the loads hold as `check` has them where each heartbeat registers afresh.
void check_step(const Scenario& s, const char* after) {
  if (!s.world->own_records) check(s, after);
}

interfaces::TaskPtr task_for(std::string id, const Tenant& tenant) {
  return std::make_shared<types::Task>(
      types::Task{.task_id = std::move(id),
                  .metadata = Value{{"distribution_strategy", "fickle"},
                                    {"tenant", tenant ? Value(*tenant) : Value(nullptr)}}});
}

async::Task<void> heartbeat(Scenario& s, Member member) {
  try {
    co_await async::wait_for(s.registry->register_(beat_of(*s.world, member), member.first),
                             s.world->deadline());
  } catch (const std::exception&) {
  } catch (const async::CancelledError&) {  // the host's own
  }
  check_step(s, "a heartbeat");
}

async::Task<void> depart(Scenario& s, Member member) {
  try {
    co_await async::wait_for(s.registry->unregister(member.second, member.first),
                             s.world->deadline());
  } catch (const std::exception&) {
  } catch (const async::CancelledError&) {
  }
  check_step(s, "a departure");
  if (s.world->below(2) == 0) co_await heartbeat(s, std::move(member));
}

async::Task<void> give(Scenario& s, Tenant tenant) {
  OrganizationList candidates;
  const auto& lists = s.seen_lists;
  if (!lists.empty() && s.world->below(3) == 0) {
    const auto& stale = lists[static_cast<std::size_t>(s.world->below(lists.size()))];
    tenant = stale.first;
    candidates = stale.second;
  } else {
    try {
      candidates = co_await async::wait_for(s.registry->list_organizations(std::nullopt, tenant),
                                            s.world->deadline());
    } catch (const std::exception&) {
      co_return;
    } catch (const async::CancelledError&) {
      co_return;
    }
    for (const auto& d : candidates) {
      EXPECT_EQ(d->current_load, counted(s, {tenant, d->organization_id}));
    }
    s.seen_lists.emplace_back(tenant, candidates);
  }
  auto task = task_for("task" + std::to_string(s.next_task++), tenant);
  try {
    AssignmentPtr made = co_await async::wait_for(
        s.distributor->distribute(task, std::move(candidates), tenant), s.world->deadline());
    s.given.push_back(Given{.member = {tenant, made->organization_id},
                            .departures = task->metadata["departures"].get<int>(),
                            .assignment = made});
  } catch (const std::exception&) {  // none eligible, became ineligible, or cut
  }
  check_step(s, "a distribution");
}

async::Task<void> complete(Scenario& s) {
  if (s.given.empty()) co_return;
  const Given& g = s.given[static_cast<std::size_t>(s.world->below(s.given.size()))];
  const std::string id = g.assignment->assignment_id;
  const Tenant tenant = g.member.first;
  const auto status =
      s.world->below(3) == 0 ? types::TaskStatus::FAILED : types::TaskStatus::COMPLETED;
  try {
    co_await async::wait_for(s.distributor->complete_assignment(id, nullptr, status, tenant),
                             s.world->deadline());
  } catch (const std::exception&) {  // the event sink's failure, or cut
  }
  check_step(s, "a completion");
}

async::Task<void> read(Scenario& s, Member member) {
  try {
    OrganizationPtr found =
        co_await async::wait_for(s.registry->get(member.second, member.first), s.world->deadline());
    if (found) EXPECT_EQ(found->current_load, counted(s, member));
  } catch (const std::exception&) {
  } catch (const async::CancelledError&) {
  }
}

async::Task<void> operation(Scenario& s, double start) {
  co_await async::sleep(start);
  const Member member{kTenants[static_cast<std::size_t>(s.world->below(2))],
                      kIds[static_cast<std::size_t>(s.world->below(2))]};
  switch (s.world->below(10)) {
    case 0:
    case 1:
      co_await heartbeat(s, member);
      break;
    case 2:
      co_await depart(s, member);
      break;
    case 3:
    case 4:
    case 5:
      co_await give(s, member.first);
      break;
    case 6:
    case 7:
      co_await complete(s);
      break;
    default:
      co_await read(s, member);
  }
}

async::Task<void> complete_all(Scenario& s) {
  for (Given& g : s.given) {
    if (g.assignment->status != types::TaskStatus::ASSIGNED) continue;
    co_await s.distributor->complete_assignment(g.assignment->assignment_id, nullptr,
                                                types::TaskStatus::COMPLETED, g.member.first);
  }
}

// Once the host answers again and every task is completed, every load is 0; each member then
// takes exactly `max_concurrent` tasks, and all of them back leave it at 0 again.
async::Task<void> settle(Scenario& s) {
  s.world->calm = true;
  co_await complete_all(s);
  check(s, "completing every task");
  for (const Tenant& tenant : kTenants) {
    for (const std::string& id : kIds) {
      co_await s.registry->register_(beat_of(*s.world, {tenant, id}), tenant);
      const OrganizationPtr member = co_await s.registry->get(id, tenant);
      for (std::int64_t n = 0; n <= s.world->cap.at(id); ++n) {
        auto task = task_for("fill", tenant);
        try {
          const OrganizationList only{member};
          AssignmentPtr made = co_await s.distributor->distribute(task, only, tenant);
          s.given.push_back(Given{.member = {tenant, id},
                                  .departures = task->metadata["departures"].get<int>(),
                                  .assignment = made});
        } catch (const types::DistributionError&) {
          EXPECT_EQ(n, s.world->cap.at(id)) << id << " refused below its cap";
        }
      }
      check(s, "filling a member to its cap");
      EXPECT_EQ(counted(s, {tenant, id}), s.world->cap.at(id));
    }
  }
  co_await complete_all(s);
  check(s, "completing every task again");
}

async::Task<void> run_scenario(std::uint64_t seed, bool own_records) {
  Scenario s;
  s.world = std::make_shared<World>(seed);
  s.world->own_records = own_records;
  for (const std::string& id : kIds) s.world->cap[id] = 1 + s.world->below(3);
  s.registry = std::make_shared<FickleRegistry>(s.world, s.world->below(2) == 0,
                                                s.world->below(2) == 0, s.world->below(2) == 0);
  auto strategies = std::make_shared<distribution::StrategyMap>();
  strategies->insert_or_assign("fickle", std::make_shared<FickleStrategy>(s.world));
  auto bus = std::make_shared<events::EventEmitter>();
  const auto world = s.world;
  bus->on("swarm.distribution.completed",
          events::make_handler([world](events::Event&) { return slow_or_failing_event(world); }));
  s.distributor = std::make_shared<distribution::InMemoryTaskDistributor>(
      distribution::DistributorOptions{.strategies = strategies,
                                       .events = bus,
                                       .registry = s.registry,
                                       .max_finished_assignments = 4});
  s.world->calm = true;
  for (const Tenant& tenant : kTenants) {
    for (const std::string& id : kIds) {
      co_await s.registry->register_(beat_of(*s.world, {tenant, id}), tenant);
    }
  }
  s.world->calm = false;
  std::vector<async::TaskHandle<void>> running_ops;
  for (int i = 0; i < 16; ++i) {
    running_ops.push_back(async::spawn(operation(s, s.world->below(80) * 0.5)));
  }
  for (auto& op : running_ops) co_await op;
  co_await settle(s);
}

async::Task<void> run_scenarios(std::uint64_t first, std::uint64_t last, bool own_records) {
  for (std::uint64_t seed = first; seed <= last; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    co_await run_scenario(seed, own_records);
    if (::testing::Test::HasFailure()) co_return;
  }
}

TEST(LoadCountInterleavings, NoSlotLostOrGivenTwiceAndNoAgentOverItsCap) {
  test::drive(run_scenarios(1, 10'000, /*own_records=*/false));
}

// Hosts whose heartbeats re-register the agent's one record, also after it departed with tasks
// running: once every task is back, no slot is lost or counted twice.
TEST(LoadCountInterleavings, HeartbeatsOfOneRecordLoseNoSlotAndCountNoneTwice) {
  test::drive(run_scenarios(1, 10'000, /*own_records=*/true));
}

}  // namespace
}  // namespace korvel::swarm
