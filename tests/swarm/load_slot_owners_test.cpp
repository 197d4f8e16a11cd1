// A load slot belongs to the count it was taken from: whatever records, namespaces, readers and
// registrations an agent's id has had since, giving the slot back lowers that count and nothing
// else, and no load written on a record is read back as a load of the agent's. A distributor
// without a registry takes its slots in the same counts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/swarm/distribution/in_memory.hpp"
#include "korvel/swarm/internal/load_counts.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/remote_registry.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm {
namespace {

using distribution::InMemoryTaskDistributor;
using interfaces::AgentOrganizationRegistry;
using interfaces::OrganizationList;
using interfaces::OrganizationPtr;
using interfaces::Tenant;
using test::drive;
using test::org;
using test::RemoteRegistry;
using test::task;

// Chooses the first candidate; for a task marked "slow", after a while.
class FirstStrategy : public interfaces::DistributionStrategy {
 public:
  std::string name() const override { return "capability"; }
  async::Task<OrganizationPtr> select(interfaces::TaskPtr task,
                                      OrganizationList candidates) override {
    if (task->metadata.contains("slow")) co_await async::sleep(50);
    co_return candidates.front();
  }
};

std::shared_ptr<distribution::StrategyMap> first_strategy() {
  auto map = std::make_shared<distribution::StrategyMap>();
  map->insert_or_assign("capability", std::make_shared<FirstStrategy>());
  return map;
}

interfaces::TaskPtr slow_task(std::string id) {
  auto made = task(std::move(id));
  made->metadata["slow"] = true;
  return made;
}

async::Task<bool> given(InMemoryTaskDistributor& distributor, OrganizationList candidates,
                        std::string id, Tenant tenant = std::nullopt) {
  try {
    co_await distributor.distribute(task(std::move(id)), std::move(candidates), std::move(tenant));
    co_return true;
  } catch (const types::DistributionError&) {
    co_return false;
  }
}

async::Task<OrganizationList> listed(AgentOrganizationRegistry& registry,
                                     Tenant tenant = std::nullopt) {
  co_return co_await registry.list_organizations(std::nullopt, std::move(tenant));
}

// Completes every open assignment of the task ids given.
async::Task<void> complete_all(InMemoryTaskDistributor& distributor,
                               const std::vector<std::string>& task_ids,
                               Tenant tenant = std::nullopt) {
  for (const std::string& id : task_ids) {
    for (const auto& made : co_await distributor.get_assignments(id, tenant)) {
      co_await distributor.complete_assignment(made->assignment_id, nullptr,
                                               types::TaskStatus::COMPLETED, tenant);
    }
  }
}

// How a task meets the agent as it was before its departure.
enum class EarlierRead { STALE_LIST, LIST_ANSWERED_LATE, AWAITING_STRATEGY };

// An agent of max_concurrent 1 departs with T1 running while its heartbeat keeps registering its
// one record; a task is given on what was read before the departure. From the departure on, the
// agent takes one task at a time, whenever T1 completes.
async::Task<void> departure_beside(EarlierRead how) {
  auto directory = std::make_shared<RemoteRegistry>();
  InMemoryTaskDistributor distributor({.strategies = first_strategy(), .registry = directory});
  const OrganizationPtr record = test::worker();
  co_await directory->register_(record);
  int since = 0;  // tasks given since the departure, all still running
  if (how != EarlierRead::AWAITING_STRATEGY) {
    co_await distributor.distribute(task("T1"), co_await listed(*directory));
  }
  if (how == EarlierRead::STALE_LIST) {
    const OrganizationList before = co_await listed(*directory);
    co_await directory->unregister("w");
    since += co_await given(distributor, before, "T2");
  } else if (how == EarlierRead::LIST_ANSWERED_LATE) {
    directory->link.list_answer_ms = 50;
    auto late = async::spawn(listed(*directory));
    co_await async::sleep(10);
    co_await directory->unregister("w");
    directory->link = {};
    since += co_await given(distributor, co_await late, "T2");
  } else {
    // T2's strategy chooses while T1 is given and the agent departs.
    auto choosing =
        async::spawn(distributor.distribute(slow_task("T2"), co_await listed(*directory)));
    co_await async::sleep(10);
    co_await distributor.distribute(task("T1"), co_await listed(*directory));
    co_await directory->unregister("w");
    co_await choosing;
    ++since;
  }
  co_await directory->register_(record);  // the heartbeat
  co_await complete_all(distributor, {"T1"});
  for (const char* id : {"T3", "T4"})
    since += co_await given(distributor, co_await listed(*directory), id);
  EXPECT_EQ(since, 1);
  co_await complete_all(distributor, {"T2", "T3", "T4"});
  EXPECT_EQ((co_await directory->get("w"))->current_load, 0);
  EXPECT_TRUE(co_await given(distributor, co_await listed(*directory), "T5"));
  EXPECT_FALSE(co_await given(distributor, co_await listed(*directory), "T6"));
}

TEST(LoadSlotOwners, ADepartedRegistrationsSlotNeverFreesOneOfTheRecordsLiveCount) {
  for (const auto how :
       {EarlierRead::STALE_LIST, EarlierRead::LIST_ANSWERED_LATE, EarlierRead::AWAITING_STRATEGY}) {
    SCOPED_TRACE(static_cast<int>(how));
    drive(departure_beside(how));
  }
}

// A record moved from namespace a to b with a task running in b: reads of a, and a task given in
// a from a list read before the move, leave b's count as it is.
async::Task<void> record_moved_between_namespaces() {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  InMemoryTaskDistributor distributor({.registry = registry});
  const OrganizationPtr w =
      org({.organization_id = "w", .capabilities = {"x"}, .max_concurrent = 1});
  co_await registry->register_(w, "a");
  co_await registry->register_(org({.organization_id = "e", .capabilities = {"y"}}), "a");
  const OrganizationList list_a = co_await listed(*registry, "a");
  co_await registry->unregister("w", "a");
  co_await registry->register_(w, "b");
  EXPECT_TRUE(co_await given(distributor, co_await listed(*registry, "b"), "T1", "b"));
  auto needs_y = task("T2");
  needs_y->required_capabilities = {"y"};
  co_await distributor.distribute(needs_y, list_a, "a");
  co_await registry->get("w", "a");
  EXPECT_EQ((co_await registry->get("w", "b"))->current_load, 1);
  EXPECT_FALSE(co_await given(distributor, co_await listed(*registry, "b"), "T3", "b"));
  // A task of a's own on the old list counts in a, never in b.
  EXPECT_TRUE(co_await given(distributor, list_a, "T4", "a"));
  EXPECT_FALSE(co_await given(distributor, co_await listed(*registry, "b"), "T5", "b"));
  co_await complete_all(distributor, {"T4"}, "a");
  EXPECT_FALSE(co_await given(distributor, co_await listed(*registry, "b"), "T6", "b"));
  co_await complete_all(distributor, {"T1"}, "b");
  EXPECT_EQ((co_await registry->get("w", "b"))->current_load, 0);
  EXPECT_TRUE(co_await given(distributor, co_await listed(*registry, "b"), "T7", "b"));
}

TEST(LoadSlotOwners, AReadInTheNamespaceARecordLeftLeavesItsNewNamespacesCount) {
  drive(record_moved_between_namespaces());
}

// Records that come back to a registration after the library wrote a load on them: one a reader
// kept from `get` after a heartbeat registered a fresh descriptor, the member gone and back with
// it; and the agent's old descriptor beating again after it came back with a fresh one. Neither
// hands in the load once written on it.
async::Task<void> member_back_with_a_kept_record() {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  InMemoryTaskDistributor distributor({.registry = registry});
  const auto fresh = [] { return org({.organization_id = "w", .max_concurrent = 2}); };
  co_await registry->register_(fresh());
  co_await distributor.distribute(task("A"), co_await listed(*registry));
  co_await distributor.distribute(task("B"), co_await listed(*registry));
  const OrganizationPtr kept = co_await registry->get("w");  // shows 2
  co_await registry->register_(fresh());
  co_await registry->unregister("w");
  co_await registry->register_(kept);
  EXPECT_EQ(kept->current_load, 0);
  co_await complete_all(distributor, {"A", "B"});
  EXPECT_EQ((co_await registry->get("w"))->current_load, 0);
  EXPECT_TRUE(co_await given(distributor, co_await listed(*registry), "C"));
  EXPECT_TRUE(co_await given(distributor, co_await listed(*registry), "D"));
  EXPECT_FALSE(co_await given(distributor, co_await listed(*registry), "E"));
}

async::Task<void> old_descriptor_beating_after_a_fresh_one() {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  InMemoryTaskDistributor distributor({.registry = registry});
  const OrganizationPtr old = org({.organization_id = "w", .max_concurrent = 2});
  co_await registry->register_(old);
  co_await distributor.distribute(task("A"), co_await listed(*registry));  // old shows 1
  co_await registry->unregister("w");
  co_await registry->register_(org({.organization_id = "w", .max_concurrent = 2}));
  EXPECT_TRUE(co_await given(distributor, co_await listed(*registry), "B"));
  EXPECT_TRUE(co_await given(distributor, co_await listed(*registry), "C"));
  co_await registry->register_(old);  // its heartbeat, late
  EXPECT_EQ(old->current_load, 2);
  EXPECT_FALSE(co_await given(distributor, co_await listed(*registry), "D"));
  co_await complete_all(distributor, {"A", "B", "C"});
  EXPECT_EQ(old->current_load, 0);
}

TEST(LoadSlotOwners, ARecordTheLibraryWroteALoadOnHandsNoLoadIn) {
  drive(member_back_with_a_kept_record());
  drive(old_descriptor_beating_after_a_fresh_one());
}

// A distributor without a registry, its agent's heartbeat registering a fresh descriptor with
// the library's registry while a task runs: the fresh descriptor counts the running task, and
// the task's completion frees it there.
async::Task<void> distributor_alone_beside_fresh_heartbeats() {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  InMemoryTaskDistributor alone;
  co_await registry->register_(test::worker());
  auto a = co_await alone.distribute(task("A"), co_await listed(*registry));
  co_await registry->register_(test::worker());
  EXPECT_EQ((co_await registry->get("w"))->current_load, 1);
  EXPECT_FALSE(co_await given(alone, co_await listed(*registry), "B"));
  co_await alone.complete_assignment(a->assignment_id);
  co_await registry->register_(test::worker());
  EXPECT_EQ((co_await registry->get("w"))->current_load, 0);
  EXPECT_TRUE(co_await given(alone, co_await listed(*registry), "C"));
  EXPECT_FALSE(co_await given(alone, co_await listed(*registry), "D"));
}

TEST(LoadSlotOwners, ADistributorWithoutARegistryLosesNoSlotToAFreshHeartbeat) {
  drive(distributor_alone_beside_fresh_heartbeats());
}

// The load the registry counts for the agent "w" in the default namespace.
std::int64_t counted(const AgentOrganizationRegistry& registry) {
  types::OrganizationDescriptor probe{.organization_id = "w"};
  registry.show_load(probe, std::nullopt);
  return probe.current_load;
}

// A distributor without a registry, its agent (max_concurrent 2) registered with the library's
// registry, departs with `before` tasks running in the registry's count; tasks are then given
// from a list read before the departure: they count in the id's count from the departure on,
// never in the departed one nor on the record's own load. `steps` says what follows, one letter
// a step: 'g' gives a task, 'b' completes the oldest task given before the departure, 's' the
// oldest given since, 'h' is the record's heartbeat (registered again). After every step the
// registry counts exactly the tasks given since the departure, no more than max_concurrent; once
// all complete, the record shows no load and takes max_concurrent tasks again.
async::Task<void> alone_beside_a_departure(int before, std::string steps) {
  SCOPED_TRACE(std::to_string(before) + " running, then " + steps);
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  InMemoryTaskDistributor alone;
  const OrganizationPtr record = org({.organization_id = "w", .max_concurrent = 2});
  co_await registry->register_(record);
  const OrganizationList members = co_await listed(*registry);
  std::vector<std::string> earlier;
  std::vector<std::string> since;
  int made = 0;
  const auto next_id = [&made] { return "T" + std::to_string(++made); };
  for (int i = 0; i < before; ++i) {
    earlier.push_back((co_await alone.distribute(task(next_id()), members))->assignment_id);
  }
  co_await registry->unregister("w");
  for (const char step : steps) {
    SCOPED_TRACE(std::string("after step ") + step);
    if (step == 'g') {
      try {
        since.push_back((co_await alone.distribute(task(next_id()), members))->assignment_id);
      } catch (const types::DistributionError&) {
      }
    } else if (step == 'h') {
      co_await registry->register_(record);
    } else {
      std::vector<std::string>& from = step == 'b' ? earlier : since;
      co_await alone.complete_assignment(from.front());
      from.erase(from.begin());
    }
    EXPECT_LE(std::ssize(since), record->max_concurrent);
    EXPECT_EQ(counted(*registry), std::ssize(since));
  }
  for (const std::string& open : earlier) co_await alone.complete_assignment(open);
  for (const std::string& open : since) co_await alone.complete_assignment(open);
  EXPECT_EQ(record->current_load, 0);
  EXPECT_EQ(counted(*registry), 0);
  EXPECT_TRUE(co_await given(alone, members, "U1"));
  EXPECT_TRUE(co_await given(alone, members, "U2"));
  EXPECT_FALSE(co_await given(alone, members, "U3"));
  for (int beat = 0; beat < 2; ++beat) co_await registry->register_(record);
  EXPECT_EQ(counted(*registry), 2);
}

TEST(LoadSlotOwners, ADistributorWithoutARegistryCountsTheTasksSinceADepartureInTheIdsNewCount) {
  const struct {
    int before;
    const char* steps;
  } cases[] = {
      {1, "gbgg"},   // the departed count's slot back while one given since runs
      {1, "gsbgg"},  // the one given since back first
      {2, "bgbgg"},  // the departed count's slots back one by one, around one given since
      {2, "bggsbgg"},
      {1, "ghbshh"},  // the record's heartbeats after a task given since: its load is the count's
      {1, "hgbsh"},
      {2, "ghgbbh"},
  };
  for (const auto& each : cases) drive(alone_beside_a_departure(each.before, each.steps));
}

// A directory of the host's own filled by its own means (records it loaded itself and never
// handed to a registration), whose reads hand out the records it stores.
class PrefilledDirectory : public AgentOrganizationRegistry {
 public:
  std::map<std::string, OrganizationPtr> records;

 protected:
  async::Task<void> do_register(OrganizationPtr descriptor, Tenant) override {
    records[descriptor->organization_id] = std::move(descriptor);
    co_return;
  }
  async::Task<void> do_unregister(std::string id, Tenant) override {
    records.erase(id);
    co_return;
  }
  async::Task<OrganizationPtr> do_get(std::string id, Tenant) override {
    const auto found = records.find(id);
    co_return found == records.end() ? nullptr : found->second;
  }
  async::Task<OrganizationList> do_list_organizations(std::optional<std::string>, Tenant) override {
    OrganizationList out;
    for (const auto& [id, record] : records) out.push_back(record);
    co_return out;
  }
  async::Task<OrganizationList> do_find_by_domain(std::string, Tenant tenant) override {
    co_return co_await do_list_organizations(std::nullopt, std::move(tenant));
  }
};

// Each task from a fresh list: the directory's reads show the slots the distributor took.
async::Task<void> alone_over_a_prefilled_directory() {
  auto directory = std::make_shared<PrefilledDirectory>();
  directory->records["w"] = test::worker();  // max_concurrent 1
  InMemoryTaskDistributor alone;
  int running = 0;
  for (const char* id : {"A", "B", "C"}) {
    running += co_await given(alone, co_await listed(*directory), id);
  }
  EXPECT_EQ(running, 1);
  EXPECT_EQ((co_await directory->get("w"))->current_load, 1);
  co_await complete_all(alone, {"A"});
  EXPECT_EQ((co_await listed(*directory)).front()->current_load, 0);
  EXPECT_TRUE(co_await given(alone, co_await listed(*directory), "D"));
  EXPECT_FALSE(co_await given(alone, co_await listed(*directory), "E"));
}

// One record in the default namespace and in "t": a read of "t" between two tasks of the default
// namespace leaves them judged on, and counted in, the default namespace's count.
async::Task<void> alone_over_one_record_in_two_namespaces() {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  InMemoryTaskDistributor alone;
  const OrganizationPtr record = org({.organization_id = "w", .max_concurrent = 2});
  co_await registry->register_(record);
  co_await registry->register_(record, "t");
  const OrganizationList members = co_await listed(*registry);
  int running = co_await given(alone, members, "T1");
  co_await listed(*registry, "t");
  running += co_await given(alone, members, "T2");
  running += co_await given(alone, co_await listed(*registry), "T3");
  EXPECT_EQ(running, 2);
  EXPECT_EQ((co_await registry->get("w", "t"))->current_load, 0);
  for (const char* id : {"U1", "U2"}) {
    EXPECT_TRUE(co_await given(alone, co_await listed(*registry, "t"), id, "t"));
  }
  EXPECT_FALSE(co_await given(alone, co_await listed(*registry, "t"), "U3", "t"));
  co_await complete_all(alone, {"T1", "T2"});
  EXPECT_EQ((co_await registry->get("w"))->current_load, 0);
  EXPECT_EQ((co_await registry->get("w", "t"))->current_load, 2);
}

TEST(LoadSlotOwners, ADistributorWithoutARegistryJudgesAndCountsInTheCountOfTheTasksNamespace) {
  const struct {
    const char* name;
    async::Task<void> (*run)();
  } cases[] = {
      {"a host's directory filled by its own means", alone_over_a_prefilled_directory},
      {"one record in two namespaces", alone_over_one_record_in_two_namespaces},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    drive(each.run());
  }
}

// A distributor without a registry gives its tasks on a descriptor (max_concurrent 2) that a
// registry counts no longer, or never did: its slots count on the descriptor's own load, or in the
// count reads show from then on, beside T1's.
enum class Turn {
  REGISTRY_GONE,         // read from the library's registry, which is dropped while T1 runs
  REGISTRATION_REFUSED,  // the caller's own, handed while T1 runs to a registration refused
  STORED_THEN_FAILED,    // the caller's own, handed before T1 to a registry in front of the
                         // library's that stores it there and then raises; given on its lists
};

// `kept`, or what `front` lists now when there is one.
async::Task<bool> given_on(InMemoryTaskDistributor& distributor, RemoteRegistry* front,
                           OrganizationList kept, std::string id) {
  co_return co_await given(distributor, front ? co_await listed(*front) : std::move(kept),
                           std::move(id));
}

async::Task<void> alone_where_no_registry_counts(Turn turn) {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>(
      registry::RegistryLimits{.max_organizations = 1});
  auto front = std::make_shared<RemoteRegistry>();
  RemoteRegistry* const lists = turn == Turn::STORED_THEN_FAILED ? front.get() : nullptr;
  InMemoryTaskDistributor alone;
  const OrganizationPtr record = org({.organization_id = "w", .max_concurrent = 2});
  OrganizationList candidates{record};
  if (turn == Turn::REGISTRY_GONE) {
    co_await registry->register_(record);
    candidates = co_await listed(*registry);
  } else if (turn == Turn::STORED_THEN_FAILED) {
    front->link.store_then_fail = true;
    EXPECT_THROW(co_await front->register_(record), types::SwarmError);
    front->link = {};
  }
  EXPECT_TRUE(co_await given(alone, candidates, "T1"));
  if (turn == Turn::REGISTRY_GONE) {
    registry.reset();
  } else if (turn == Turn::REGISTRATION_REFUSED) {
    co_await registry->register_(org("full"));
    EXPECT_THROW(co_await registry->register_(record), types::SwarmCapacityError);
  }
  EXPECT_TRUE(co_await given_on(alone, lists, candidates, "T2"));
  EXPECT_FALSE(co_await given_on(alone, lists, candidates, "T3"));
  co_await complete_all(alone, {"T1"});
  EXPECT_EQ(record->current_load, 1);
  EXPECT_TRUE(co_await given_on(alone, lists, candidates, "T4"));
  EXPECT_FALSE(co_await given_on(alone, lists, candidates, "T5"));
  co_await complete_all(alone, {"T2", "T4"});
  EXPECT_EQ(record->current_load, 0);
  EXPECT_TRUE(co_await given_on(alone, lists, candidates, "T6"));
  EXPECT_TRUE(co_await given_on(alone, lists, candidates, "T7"));
  EXPECT_FALSE(co_await given_on(alone, lists, candidates, "T8"));
}

TEST(LoadSlotOwners, ADistributorWithoutARegistryKeepsItsSlotsWhereNoRegistryCountsItsDescriptor) {
  const struct {
    Turn turn;
    const char* name;
  } cases[] = {
      {Turn::REGISTRY_GONE, "the registry dropped while a task runs"},
      {Turn::REGISTRATION_REFUSED, "a registration the registry refused"},
      {Turn::STORED_THEN_FAILED, "a registration stored behind a registry that then raised"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    drive(alone_where_no_registry_counts(each.turn));
  }
}

// What the count keeps, in table entries, over `agents` agents of one cycle each.
enum class Cycle { DEPART, LAPSE, UNKNOWN_DEPARTURE };

std::size_t most_counts_kept(Cycle cycle, int agents) {
  auto counts = std::make_shared<internal::LoadCounts>();
  std::size_t most = 0;
  for (int i = 0; i < agents; ++i) {
    const std::string id = "agent-" + std::to_string(i);
    const Tenant tenant = "t" + std::to_string(i % 5);
    if (cycle == Cycle::UNKNOWN_DEPARTURE) {
      counts->departed(id, tenant);
    } else {
      auto member = org({.organization_id = id});
      counts->registered(member, tenant, 0);
      auto slot = counts->take(member, tenant);
      if (cycle == Cycle::DEPART) counts->departed(id, tenant);
      internal::LoadCounts::give_back(*slot);
      // Lapsed: the host's registry let go of the member without a departure.
      if (cycle == Cycle::LAPSE) member.reset();
      const std::weak_ptr<internal::LoadCount> gone = slot;
      slot.reset();
      if (cycle == Cycle::DEPART)
        EXPECT_TRUE(gone.expired()) << "a departed count outlives its slots";
    }
    most = std::max(most, counts->size());
  }
  return most;
}

TEST(LoadSlotOwners, TheCountsKeptStayFlatOverAgentsThatDepartOrLapse) {
  for (const Cycle cycle : {Cycle::DEPART, Cycle::LAPSE, Cycle::UNKNOWN_DEPARTURE}) {
    SCOPED_TRACE(static_cast<int>(cycle));
    const std::size_t at_n = most_counts_kept(cycle, 5'000);
    EXPECT_EQ(most_counts_kept(cycle, 20'000), at_n);
    EXPECT_LE(at_n, 64u);
  }
  EXPECT_EQ(most_counts_kept(Cycle::DEPART, 1'000), 0u);
  EXPECT_EQ(most_counts_kept(Cycle::UNKNOWN_DEPARTURE, 1'000), 0u);
}

// Live members are never swept, however far the table grows past them.
TEST(LoadSlotOwners, ASweepKeepsEveryCountStillLive) {
  auto counts = std::make_shared<internal::LoadCounts>();
  std::vector<OrganizationPtr> live;
  std::vector<std::shared_ptr<internal::LoadCount>> busy;
  for (int i = 0; i < 1'000; ++i) {
    auto member = org({.organization_id = "m" + std::to_string(i)});
    counts->registered(member, std::nullopt, 0);
    if (i % 2 == 0) {
      live.push_back(member);
    } else {
      busy.push_back(counts->take(member, std::nullopt));  // its member let go, a slot out
    }
  }
  EXPECT_EQ(counts->size(), 1'000u);
  for (const auto& slot : busy) internal::LoadCounts::give_back(*slot);
  EXPECT_EQ(counts->size(), 500u);
  for (const OrganizationPtr& member : live) {
    types::OrganizationDescriptor probe{.organization_id = member->organization_id};
    counts->show(probe, std::nullopt);
    EXPECT_EQ(probe.current_load, 0);
    EXPECT_EQ(counts->take(member, std::nullopt)->load, 1);
  }
}

}  // namespace
}  // namespace korvel::swarm
