// Seeded interleavings of heartbeats, departures, namespace moves, distributions, completions and
// reads, every call under a deadline that may cut it at any await, against the library's registry
// or a host's registry whose every call may answer at once, late or never, raise, or end with a
// CancelledError of its own, and which may forward to the library's registry, store and hand out
// copies, or keep JSON rows. Heartbeats register fresh descriptors, a JSON copy of what `get`
// answered, the agent's one record (registered in both namespaces, kept across departures and
// moves), or a record a reader kept; tasks are given on lists read long before, by a distributor
// that counts through the registry or by one without a registry. After every step of the loop
// the load the library counts for each member is the number of its tasks running that were given
// since its last departure, never over its `max_concurrent`; once every task is back each load is
// 0 and each member takes `max_concurrent` tasks again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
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
#include "korvel/host/record.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/distribution/in_memory.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/json_rows_registry.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm {
namespace {

using interfaces::OrganizationList;
using interfaces::OrganizationPtr;
using interfaces::Tenant;
using Member = std::pair<Tenant, std::string>;

const std::array<Tenant, 2> kTenants{Tenant{}, Tenant{"t"}};
const std::array<std::string, 2> kIds{"w", "v"};

// What a heartbeat registers: a fresh descriptor, a JSON copy of what `get` answered, the agent's
// one record (in both namespaces at once), or that or a record a reader kept.
enum class Beats { FRESH, JSON_COPY, ONE_RECORD, ANY_RECORD };

// One scenario's shared state: its random source, how its host behaves, and the departures the
// library counted (each one that returned), per member.
struct World {
  explicit World(std::uint64_t seed) : rng(seed) {}

  std::mt19937_64 rng;
  std::shared_ptr<async::Event> never = std::make_shared<async::Event>();
  // Every call of the host answers at once: the final checks.
  bool calm = false;
  Beats beats = Beats::FRESH;
  // Per id, the agent's one record, registered in whichever namespace it is in, and the records
  // readers were handed and kept.
  std::map<std::string, OrganizationPtr> records;
  std::map<std::string, OrganizationList> kept;
  std::map<Member, int> departures;
  std::map<std::string, std::int64_t> cap;  // max_concurrent per id
  // Checks the loads; called at every await of the host's parts and at every step of the test.
  std::function<void(const char*)> check;

  int below(std::size_t n) { return static_cast<int>(rng() % n); }
  double deadline() {
    static constexpr std::array<double, 9> kDeadlines{0, 0.5, 1, 2, 3, 5, 8, 13, 50};
    return kDeadlines[static_cast<std::size_t>(below(kDeadlines.size()))];
  }
};

// One await of a host's call: at once, late, never, a failure, or a cancel of the host's own.
async::Task<void> host_step(std::shared_ptr<World> world) {
  world->check("a host's call began");
  if (world->calm) co_return;
  const int roll = world->below(20);
  if (roll < 10) co_return;
  if (roll < 15) {
    co_await async::sleep(world->below(8) + 0.5);
    world->check("a host's call answered late");
  } else if (roll < 17) {
    const auto never = world->never;
    co_await never->wait();
  } else if (roll < 19) {
    throw types::SwarmError("directory: connection reset");
  } else {
    throw async::CancelledError("the directory client's own worker was cancelled");
  }
}

// The library's registry itself, noting each departure it counts.
class TallyingRegistry : public registry::InMemoryAgentOrganizationRegistry {
 public:
  explicit TallyingRegistry(std::shared_ptr<World> world) : world_(std::move(world)) {}

 protected:
  async::Task<void> do_unregister(std::string id, Tenant tenant) override {
    co_await InMemoryAgentOrganizationRegistry::do_unregister(id, tenant);
    ++world_->departures[{tenant, id}];
  }

 private:
  std::shared_ptr<World> world_;
};

// A host's registry keeping JSON rows: each write and read awaits a host step first.
class JsonRowsHost : public test::JsonRowsRegistry {
 public:
  explicit JsonRowsHost(std::shared_ptr<World> world) : world_(std::move(world)) {}

 protected:
  async::Task<void> round_trip() override { co_await host_step(world_); }
  async::Task<void> do_unregister(std::string id, Tenant tenant) override {
    co_await JsonRowsRegistry::do_unregister(id, tenant);
    ++world_->departures[{tenant, id}];
  }
  async::Task<OrganizationPtr> do_get(std::string id, Tenant tenant) override {
    co_await host_step(world_);
    co_return co_await JsonRowsRegistry::do_get(std::move(id), std::move(tenant));
  }
  async::Task<OrganizationList> do_list_organizations(std::optional<std::string> domain,
                                                      Tenant tenant) override {
    co_await host_step(world_);
    co_return co_await JsonRowsRegistry::do_list_organizations(std::move(domain),
                                                               std::move(tenant));
  }

 private:
  std::shared_ptr<World> world_;
};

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
    world->check("a strategy began");
    if (world->below(2) == 0) co_await async::sleep(world->below(6) + 0.5);
    world->check("a strategy chose");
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
  if (roll == 1) {
    co_await async::sleep(world->below(5) + 0.5);
    world->check("a completion's late event");
  }
}

// A task the distributor gave, noted in the step its slot was taken, with how many departures of
// its member the library had counted then; open until its first completion.
struct Given {
  Member member;
  int departures = 0;
  bool open = true;
};

struct Scenario {
  std::shared_ptr<World> world;
  std::shared_ptr<interfaces::AgentOrganizationRegistry> registry;
  std::shared_ptr<distribution::InMemoryTaskDistributor> distributor;
  std::map<std::string, interfaces::TaskPtr> tasks;  // every task handed to the distributor
  std::map<std::string, Given> given;                // per assignment id
  std::vector<std::pair<Tenant, OrganizationList>> seen_lists;  // kept, to offer stale ones
  int next_task = 0;
};

OrganizationPtr fresh(World& world, const std::string& id) {
  return test::org({.organization_id = id, .max_concurrent = world.cap.at(id)});
}

// What a heartbeat of `id` registers.
OrganizationPtr beat_of(World& world, const std::string& id) {
  OrganizationPtr& record = world.records[id];
  if (!record) record = fresh(world, id);
  if (world.beats == Beats::ONE_RECORD) return record;
  if (world.beats == Beats::ANY_RECORD) {
    const OrganizationList& kept = world.kept[id];
    const int pick = world.below(kept.size() + 2);
    if (pick == 0) return record;
    if (pick <= static_cast<int>(kept.size())) return kept[static_cast<std::size_t>(pick - 1)];
  }
  return fresh(world, id);
}

void keep(World& world, const OrganizationPtr& read) {
  OrganizationList& kept = world.kept[read->organization_id];
  if (kept.size() < 6) kept.push_back(read);
}

// The tasks running on `member` given since its last departure.
std::int64_t running(const Scenario& s, const Member& member) {
  const auto departed = s.world->departures.find(member);
  const int departures = departed == s.world->departures.end() ? 0 : departed->second;
  return std::count_if(s.given.begin(), s.given.end(), [&](const auto& entry) {
    const Given& g = entry.second;
    return g.open && g.member == member && g.departures == departures;
  });
}

std::int64_t counted(const Scenario& s, const Member& member) {
  static thread_local types::OrganizationDescriptor probe;
  probe.organization_id = member.second;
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

// Notes the assignment just recorded: the step that took its slot.
void note_distributed(Scenario& s, const events::Event& event) {
  const interfaces::TaskPtr& task = s.tasks.at(event.data["task_id"].get<std::string>());
  const Value& tenant = task->metadata["tenant"];
  for (const auto& [space, ids] : s.distributor->namespaces()) {
    for (const std::string& id : ids) {
      if (s.given.contains(id)) continue;
      s.given.emplace(
          id, Given{.member = {tenant.is_null() ? Tenant{} : Tenant{tenant.get<std::string>()},
                               event.data["organization_id"].get<std::string>()},
                    .departures = task->metadata["departures"].get<int>()});
    }
  }
  check(s, "a slot taken");
}

// A completion's event comes in the step that gave its slot back (the first one's does).
void note_completed(Scenario& s, const events::Event& event) {
  s.given.at(event.data["assignment_id"].get<std::string>()).open = false;
  check(s, "a slot given back");
}

interfaces::TaskPtr task_for(Scenario& s, const Tenant& tenant) {
  auto made = std::make_shared<types::Task>(
      types::Task{.task_id = "task" + std::to_string(s.next_task++),
                  .metadata = Value{{"distribution_strategy", "fickle"},
                                    {"tenant", tenant ? Value(*tenant) : Value(nullptr)}}});
  s.tasks.emplace(made->task_id, made);
  return made;
}

// Awaits `call` under the world's deadline; any failure, a cut or the host's own cancel, is one
// of the outcomes the loads must survive.
template <class T>
async::Task<std::optional<T>> attempt(Scenario& s, async::Task<T> call) {
  try {
    co_return co_await async::wait_for(std::move(call), s.world->deadline());
  } catch (const std::exception&) {
  } catch (const async::CancelledError&) {  // the host's own
  }
  co_return std::nullopt;
}

async::Task<void> attempt(Scenario& s, async::Task<void> call) {
  try {
    co_await async::wait_for(std::move(call), s.world->deadline());
  } catch (const std::exception&) {
  } catch (const async::CancelledError&) {
  }
}

// What a heartbeat of `member` registers; a JSON copy is of what `get` answers there as it beats.
async::Task<OrganizationPtr> beat_for(Scenario& s, const Member& member) {
  if (s.world->beats != Beats::JSON_COPY) co_return beat_of(*s.world, member.second);
  const std::optional<OrganizationPtr> found =
      co_await attempt(s, s.registry->get(member.second, member.first));
  if (!found || !*found) co_return fresh(*s.world, member.second);
  co_return std::make_shared<types::OrganizationDescriptor>(
      host::from_value<types::OrganizationDescriptor>(host::to_value(**found)));
}

async::Task<void> heartbeat(Scenario& s, Member member) {
  OrganizationPtr beat = co_await beat_for(s, member);
  co_await attempt(s, s.registry->register_(std::move(beat), member.first));
}

// A departure, then as often as not a heartbeat: in the same namespace, or in the other one (a
// move of the agent, with its record where heartbeats register one).
async::Task<void> depart(Scenario& s, Member member) {
  co_await attempt(s, s.registry->unregister(member.second, member.first));
  check(s, "a departure");
  if (s.world->below(2) == 0) co_return;
  if (s.world->below(2) == 0) member.first = kTenants[member.first ? 0 : 1];
  co_await heartbeat(s, std::move(member));
}

async::Task<void> give(Scenario& s, Tenant tenant) {
  OrganizationList candidates;
  const auto& lists = s.seen_lists;
  if (!lists.empty() && s.world->below(3) == 0) {
    const auto& stale = lists[static_cast<std::size_t>(s.world->below(lists.size()))];
    tenant = stale.first;
    candidates = stale.second;
  } else {
    std::optional<OrganizationList> read =
        co_await attempt(s, s.registry->list_organizations(std::nullopt, tenant));
    if (!read) co_return;
    candidates = std::move(*read);
    for (const auto& d : candidates) {
      EXPECT_EQ(d->current_load, counted(s, {tenant, d->organization_id}));
      keep(*s.world, d);
    }
    s.seen_lists.emplace_back(tenant, candidates);
  }
  // Refused (none eligible, or became ineligible) or cut: nothing to note.
  co_await attempt(s,
                   s.distributor->distribute(task_for(s, tenant), std::move(candidates), tenant));
}

async::Task<void> complete(Scenario& s) {
  if (s.given.empty()) co_return;
  auto picked = s.given.begin();
  std::advance(picked, s.world->below(s.given.size()));
  const auto status =
      s.world->below(3) == 0 ? types::TaskStatus::FAILED : types::TaskStatus::COMPLETED;
  co_await attempt(s, s.distributor->complete_assignment(picked->first, nullptr, status,
                                                         picked->second.member.first));
}

async::Task<void> read(Scenario& s, Member member) {
  std::optional<OrganizationPtr> found =
      co_await attempt(s, s.registry->get(member.second, member.first));
  if (!found || !*found) co_return;
  EXPECT_EQ((*found)->current_load, counted(s, member));
  keep(*s.world, *found);
}

async::Task<void> operation(Scenario& s, double start) {
  co_await async::sleep(start);
  check(s, "a pause");
  const Member member{kTenants[static_cast<std::size_t>(s.world->below(2))],
                      kIds[static_cast<std::size_t>(s.world->below(2))]};
  const int roll = s.world->below(10);
  if (roll < 2) {
    co_await heartbeat(s, member);
  } else if (roll < 3) {
    co_await depart(s, member);
  } else if (roll < 6) {
    co_await give(s, member.first);
  } else if (roll < 8) {
    co_await complete(s);
  } else {
    co_await read(s, member);
  }
  check(s, "an operation");
}

async::Task<void> complete_all(Scenario& s) {
  for (const auto& [id, g] : s.given) {
    if (!g.open) continue;
    co_await s.distributor->complete_assignment(id, nullptr, types::TaskStatus::COMPLETED,
                                                g.member.first);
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
      co_await s.registry->register_(co_await beat_for(s, {tenant, id}), tenant);
      const OrganizationPtr member = co_await s.registry->get(id, tenant);
      for (std::int64_t n = 0; n <= s.world->cap.at(id); ++n) {
        try {
          const OrganizationList only{member};
          co_await s.distributor->distribute(task_for(s, tenant), only, tenant);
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
  for (const Tenant& tenant : kTenants) {
    for (const std::string& id : kIds) EXPECT_EQ(counted(s, {tenant, id}), 0);
  }
}

std::shared_ptr<interfaces::AgentOrganizationRegistry> registry_for(
    const std::shared_ptr<World>& world) {
  const int roll = world->below(5);
  if (roll == 0) return std::make_shared<TallyingRegistry>(world);
  if (roll == 1) return std::make_shared<JsonRowsHost>(world);
  return std::make_shared<FickleRegistry>(world, world->below(2) == 0, world->below(2) == 0,
                                          world->below(2) == 0);
}

// Which descriptors heartbeats register, and whether the distributor counts through the registry.
struct Mode {
  bool records = false;
  bool with_registry = true;
};

async::Task<void> run_scenario(std::uint64_t seed, Mode mode) {
  Scenario s;
  s.world = std::make_shared<World>(seed);
  const bool either = s.world->below(2) == 0;
  s.world->beats = mode.records ? (either ? Beats::ONE_RECORD : Beats::ANY_RECORD)
                                : (either ? Beats::FRESH : Beats::JSON_COPY);
  for (const std::string& id : kIds) s.world->cap[id] = 1 + s.world->below(3);
  s.world->check = [&s](const char* after) { check(s, after); };
  s.registry = registry_for(s.world);
  auto strategies = std::make_shared<distribution::StrategyMap>();
  strategies->insert_or_assign("fickle", std::make_shared<FickleStrategy>(s.world));
  auto bus = std::make_shared<events::EventEmitter>();
  const auto world = s.world;
  Scenario* noted = &s;
  bus->on("swarm.distribution.distributed",
          events::make_handler([noted](events::Event& e) { note_distributed(*noted, e); }));
  bus->on("swarm.distribution.completed",
          events::make_handler([noted](events::Event& e) { note_completed(*noted, e); }));
  bus->on("swarm.distribution.completed",
          events::make_handler([world](events::Event&) { return slow_or_failing_event(world); }));
  s.distributor = std::make_shared<distribution::InMemoryTaskDistributor>(
      distribution::DistributorOptions{.strategies = strategies,
                                       .events = bus,
                                       .registry = mode.with_registry ? s.registry : nullptr,
                                       .max_finished_assignments = 4});
  s.world->calm = true;
  for (const Tenant& tenant : kTenants) {
    for (const std::string& id : kIds) {
      co_await s.registry->register_(co_await beat_for(s, {tenant, id}), tenant);
    }
  }
  s.world->calm = false;
  std::vector<async::TaskHandle<void>> running_ops;
  for (int i = 0; i < 16; ++i) {
    running_ops.push_back(async::spawn(operation(s, s.world->below(80) * 0.5)));
  }
  for (auto& op : running_ops) co_await op;
  co_await settle(s);
  s.world->check = [](const char*) {};
}

async::Task<void> run_scenarios(std::uint64_t first, std::uint64_t last, Mode mode) {
  for (std::uint64_t seed = first; seed <= last; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    co_await run_scenario(seed, mode);
    if (::testing::Test::HasFailure()) co_return;
  }
}

// Heartbeats of fresh descriptors or of JSON copies of what `get` answered.
TEST(LoadCountInterleavings, EveryLoadIsTheTasksGivenSinceTheLastDepartureAfterEveryStep) {
  test::drive(run_scenarios(1, 10'000, {.records = false}));
}

// Heartbeats of the agent's one record, in both namespaces and kept across departures and
// namespace moves, or of a record a reader kept.
TEST(LoadCountInterleavings, RecordsRegisteredAgainCountOnlyTheTasksGivenSinceTheirDeparture) {
  test::drive(run_scenarios(1, 10'000, {.records = true}));
}

// A distributor without a registry, given what the registry's reads hand out: its slots count in
// the registry's count of the task's namespace, exactly as through the registry.
TEST(LoadCountInterleavings, ADistributorWithoutARegistryCountsInTheRegistrysCountAfterEveryStep) {
  test::drive(run_scenarios(1, 10'000, {.records = false, .with_registry = false}));
}

TEST(LoadCountInterleavings,
     ADistributorWithoutARegistryCountsOneRecordPerNamespaceAfterEveryStep) {
  test::drive(run_scenarios(1, 10'000, {.records = true, .with_registry = false}));
}

}  // namespace
}  // namespace korvel::swarm
