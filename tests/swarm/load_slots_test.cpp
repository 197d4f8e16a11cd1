// Load slots counted by the library behind registries of the host's own: heartbeats that store
// and then fail, reads that are slow or fail, lists taken before a replacement, heartbeats sent
// as JSON through a directory of JSON rows, and a host's own distributor taking slots through
// the count.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/swarm/distribution/in_memory.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/json_rows_registry.hpp"
#include "swarm/remote_registry.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm {
namespace {

using interfaces::LoadSlot;
using interfaces::OrganizationList;
using interfaces::OrganizationPtr;
using interfaces::Tenant;
using test::Answer;
using test::drive;
using test::org;
using test::RemoteRegistry;
using test::task;
using test::worker;

async::Task<void> heartbeat(interfaces::AgentOrganizationRegistry& registry, double limit_ms,
                            Tenant tenant = std::nullopt) {
  try {
    co_await async::wait_for(registry.register_(worker(), std::move(tenant)), limit_ms);
  } catch (const std::exception&) {
  } catch (const async::CancelledError&) {  // the directory's own
  }
  co_await async::sleep(100);
}

async::Task<bool> given(distribution::InMemoryTaskDistributor& distributor,
                        const OrganizationList& candidates, std::string id) {
  try {
    co_await distributor.distribute(task(std::move(id)), candidates);
    co_return true;
  } catch (const types::DistributionError&) {
    co_return false;
  }
}

async::Task<void> one_slot_after_a_stored_failure(bool own_cancel) {
  auto directory = std::make_shared<RemoteRegistry>();
  directory->link.own_cancel = own_cancel;
  distribution::InMemoryTaskDistributor distributor({.registry = directory});
  co_await directory->register_(worker());
  auto a = co_await distributor.distribute(task("A"), co_await directory->list_organizations());
  directory->link.store_then_fail = true;
  co_await heartbeat(*directory, 1000);  // stored, then fails; so does the next read
  co_await heartbeat(*directory, 1000);
  co_await distributor.complete_assignment(a->assignment_id);
  co_await heartbeat(*directory, 1000);
  EXPECT_EQ(directory->inner->find("w")->current_load, 0);
  EXPECT_TRUE(co_await given(distributor, co_await directory->list_organizations(), "B"));
  EXPECT_FALSE(co_await given(distributor, co_await directory->list_organizations(), "C"));
}

TEST(LoadSlots, ARegistrationThatStoredAndFailedBesideFailingReadsLosesNoSlot) {
  for (const bool own_cancel : {false, true}) {
    SCOPED_TRACE(own_cancel ? "the directory's own CancelledError" : "a SwarmError");
    drive(one_slot_after_a_stored_failure(own_cancel));
  }
}

// A list handed out between two heartbeats cut before the directory's reads answered: a task
// given from it counts in the one load of the agent, so a second one is refused.
async::Task<void> list_between_cut_heartbeats() {
  auto directory = std::make_shared<RemoteRegistry>();
  distribution::InMemoryTaskDistributor distributor({.registry = directory});
  co_await directory->register_(worker());
  directory->link.read_after_store = Answer::LATE;
  co_await heartbeat(*directory, 5);
  const OrganizationList listed = co_await directory->list_organizations();
  directory->link.failing_reads = 1;
  co_await heartbeat(*directory, 5);
  directory->link = {};
  int tasks = 0;
  tasks += co_await given(distributor, listed, "A");
  tasks += co_await given(distributor, co_await directory->list_organizations(), "B");
  EXPECT_EQ(tasks, 1);
}

// Heartbeats cut before and after their stores, some beside a failing read, while the only task
// runs: once it completes, the agent's slot is free again.
async::Task<void> slot_back_after_cut_heartbeats() {
  auto directory = std::make_shared<RemoteRegistry>();
  distribution::InMemoryTaskDistributor distributor({.registry = directory});
  co_await directory->register_(worker());
  auto a = co_await distributor.distribute(task("A"), co_await directory->list_organizations());
  co_await heartbeat(*directory, 1000);
  directory->link = {.before_store = Answer::LATE};
  co_await heartbeat(*directory, 5);  // cut before its store
  directory->link = {.failing_reads = 1};
  co_await heartbeat(*directory, 1000);
  directory->link = {.after_store = Answer::LATE, .failing_reads = 1};
  co_await heartbeat(*directory, 5);  // cut after its store
  directory->link = {};
  co_await heartbeat(*directory, 1000);
  co_await distributor.complete_assignment(a->assignment_id);
  co_await heartbeat(*directory, 1000);
  EXPECT_EQ(directory->inner->find("w")->current_load, 0);
  EXPECT_TRUE(co_await given(distributor, co_await directory->list_organizations(), "B"));
}

TEST(LoadSlots, HeartbeatsCutAroundFailingReadsKeepTheAgentAtItsCapAndLoseNoSlot) {
  drive(list_between_cut_heartbeats());
  drive(slot_back_after_cut_heartbeats());
}

async::Task<void> slow_reads_beside_heartbeats() {
  auto directory = std::make_shared<RemoteRegistry>();
  distribution::InMemoryTaskDistributor distributor(
      {.events = test::slow_completion_events(1000), .registry = directory});
  co_await directory->register_(worker());
  auto a = co_await distributor.distribute(task("A"), co_await directory->list_organizations());
  directory->link.read_ms = 600;  // a directory slower than the heartbeats' deadline
  int timed_out = 0;
  auto heartbeats = async::spawn(
      [](std::shared_ptr<RemoteRegistry> directory, int& timed_out) -> async::Task<void> {
        for (int beat = 0; beat < 30; ++beat) {
          try {
            co_await async::wait_for(directory->register_(worker()), 500.0);
          } catch (const TimeoutError&) {
            ++timed_out;
          }
          co_await async::sleep(500);
        }
      }(directory, timed_out));
  // The caller gives up while the completion's event is delivered: the slot is back already.
  bool cut = false;
  try {
    co_await async::wait_for(distributor.complete_assignment(a->assignment_id), 20.0);
  } catch (const TimeoutError&) {
    cut = true;
  }
  EXPECT_TRUE(cut);
  EXPECT_EQ(a->status, types::TaskStatus::COMPLETED);
  EXPECT_EQ(directory->inner->find("w")->current_load, 0);
  co_await heartbeats;
  EXPECT_EQ(timed_out, 0);
  EXPECT_EQ(directory->inner->find("w")->current_load, 0);
}

TEST(LoadSlots, ADirectorySlowerThanTheHeartbeatsDeadlineKeepsNoHeartbeatOrSlotWaiting) {
  drive(slow_reads_beside_heartbeats());
}

// A host's own distributor written against the interface: it shows the count, takes a slot where
// the task goes and gives it back when the task ends, across a heartbeat of the agent in its
// namespace cut short meanwhile.
async::Task<void> hosts_own_distributor() {
  auto directory = std::make_shared<RemoteRegistry>();
  co_await directory->register_(worker(), "a");
  const OrganizationList listed = co_await directory->list_organizations(std::nullopt, "a");
  const OrganizationPtr taken_from = listed.front();
  EXPECT_EQ(taken_from->current_load, 0);
  LoadSlot slot = directory->take_slot(taken_from, "a");
  EXPECT_EQ(taken_from->current_load, 1);
  directory->link.after_store = Answer::LATE;
  co_await heartbeat(*directory, 5, "a");  // cut after its store
  directory->link = {};
  const OrganizationPtr live = directory->inner->find("w", "a");
  EXPECT_EQ(live->current_load, 1);
  // Counted per namespace: the same agent in the default one has no task.
  types::OrganizationDescriptor elsewhere{.organization_id = "w"};
  directory->show_load(elsewhere, std::nullopt);
  EXPECT_EQ(elsewhere.current_load, 0);
  slot.give_back();
  EXPECT_FALSE(slot.held());
  EXPECT_EQ(live->current_load, 0);
  slot.give_back();  // once only
  EXPECT_EQ((co_await directory->get("w", "a"))->current_load, 0);
  EXPECT_THROW(directory->take_slot(nullptr, "a"), host::TypeError);
}

TEST(LoadSlots, AHostsOwnDistributorTakesAndGivesSlotsThroughTheCount) {
  drive(hosts_own_distributor());
}

TEST(LoadSlots, ASlotOnADescriptorAloneCountsOnItsOwnLoad) {
  auto alone = org({.organization_id = "x", .current_load = 2});
  LoadSlot slot = LoadSlot::on_descriptor(alone, std::nullopt);
  EXPECT_EQ(alone->current_load, 3);
  LoadSlot moved = std::move(slot);
  slot.give_back();  // moved from: holds nothing
  EXPECT_EQ(alone->current_load, 3);
  moved.give_back();
  moved.give_back();
  EXPECT_EQ(alone->current_load, 2);
  EXPECT_THROW(LoadSlot::on_descriptor(nullptr, std::nullopt), host::TypeError);
}

// A completion never asks the registry: however many namespaces, ids and slots it stands among,
// it makes no call of the registry's at all.
class CountingRegistry : public interfaces::AgentOrganizationRegistry {
 public:
  std::shared_ptr<std::int64_t> calls = std::make_shared<std::int64_t>(0);

 protected:
  async::Task<void> do_register(OrganizationPtr descriptor, Tenant tenant) override {
    ++*calls;
    inner_.store(std::move(descriptor), tenant);
    co_return;
  }
  async::Task<void> do_unregister(std::string id, Tenant tenant) override {
    ++*calls;
    co_await inner_.unregister(std::move(id), std::move(tenant));
  }
  async::Task<OrganizationPtr> do_get(std::string id, Tenant tenant) override {
    ++*calls;
    co_return inner_.find(id, tenant);
  }
  async::Task<OrganizationList> do_list_organizations(std::optional<std::string> domain,
                                                      Tenant tenant) override {
    ++*calls;
    co_return inner_.members(domain, tenant);
  }
  async::Task<OrganizationList> do_find_by_domain(std::string domain, Tenant tenant) override {
    ++*calls;
    co_return inner_.members(domain, tenant);
  }

 private:
  registry::InMemoryAgentOrganizationRegistry inner_;
};

async::Task<void> completions_among(int held) {
  auto registry = std::make_shared<CountingRegistry>();
  distribution::InMemoryTaskDistributor distributor({.registry = registry});
  std::vector<std::pair<std::string, Tenant>> open;
  for (int i = 0; i < held; ++i) {
    const Tenant tenant = "t" + std::to_string(i % 7);
    auto member = org({.organization_id = "org" + std::to_string(i % 11), .max_concurrent = held});
    co_await registry->register_(member, tenant);
    const OrganizationList only{member};
    auto made = co_await distributor.distribute(task("held"), only, tenant);
    open.emplace_back(made->assignment_id, tenant);
  }
  const std::int64_t before = *registry->calls;
  for (const auto& [id, tenant] : open) {
    co_await distributor.complete_assignment(id, nullptr, types::TaskStatus::COMPLETED, tenant);
  }
  EXPECT_EQ(*registry->calls, before);
  for (int i = 0; i < held; ++i) {
    types::OrganizationDescriptor probe{.organization_id = "org" + std::to_string(i % 11)};
    registry->show_load(probe, "t" + std::to_string(i % 7));
    EXPECT_EQ(probe.current_load, 0);
  }
}

TEST(LoadSlots, ACompletionAsksTheRegistryNothing) {
  drive(completions_among(50));
  drive(completions_among(200));
}

// A directory of the host's own, written against the interface alone, that keeps copies of what it
// is given and is filled from the host's own store, counting what it loads by its own road.
class FilledDirectory : public interfaces::AgentOrganizationRegistry {
 public:
  // A registration by a road of the host's own.
  void count(const OrganizationPtr& descriptor) { count_registration(descriptor, std::nullopt, 0); }
  void load(const types::OrganizationDescriptor& saved, Tenant tenant) {
    OrganizationPtr record = keep(saved, tenant);
    count_registration(record, tenant, saved.current_load);
  }

 protected:
  async::Task<void> do_register(OrganizationPtr descriptor, Tenant tenant) override {
    keep(*descriptor, std::move(tenant));
    co_return;
  }
  async::Task<void> do_unregister(std::string id, Tenant tenant) override {
    records_.erase({std::move(tenant), std::move(id)});
    co_return;
  }
  async::Task<OrganizationPtr> do_get(std::string id, Tenant tenant) override {
    const auto found = records_.find({std::move(tenant), std::move(id)});
    co_return found == records_.end() ? nullptr : found->second;
  }
  async::Task<OrganizationList> do_list_organizations(std::optional<std::string> domain,
                                                      Tenant tenant) override {
    OrganizationList out;
    for (const auto& [key, record] : records_) {
      if (key.first == tenant && (!domain || record->domain == *domain)) out.push_back(record);
    }
    co_return out;
  }
  async::Task<OrganizationList> do_find_by_domain(std::string domain, Tenant tenant) override {
    co_return co_await do_list_organizations(std::move(domain), std::move(tenant));
  }

 private:
  OrganizationPtr keep(const types::OrganizationDescriptor& saved, Tenant tenant) {
    return records_[{std::move(tenant), saved.organization_id}] =
               std::make_shared<types::OrganizationDescriptor>(saved);
  }

  std::map<std::pair<Tenant, std::string>, OrganizationPtr> records_;
};

// Loads the host kept in its own store count once its own road counts them: what readers see and
// what the distributor judges, from the first slot taken on.
async::Task<void> loads_of_a_filled_directory(Tenant tenant) {
  auto directory = std::make_shared<FilledDirectory>();
  directory->load({.organization_id = "w", .current_load = 2, .max_concurrent = 3}, tenant);
  distribution::InMemoryTaskDistributor distributor({.registry = directory});
  EXPECT_EQ((co_await directory->get("w", tenant))->current_load, 2);
  const auto listed = [&]() { return directory->list_organizations(std::nullopt, tenant); };
  auto a = co_await distributor.distribute(task("A"), co_await listed(), tenant);
  EXPECT_EQ((co_await listed()).front()->current_load, 3);
  EXPECT_THROW(co_await distributor.distribute(task("B"), co_await listed(), tenant),
               types::DistributionError);
  co_await distributor.complete_assignment(a->assignment_id, nullptr, types::TaskStatus::COMPLETED,
                                           tenant);
  EXPECT_EQ((co_await directory->get("w", tenant))->current_load, 2);
  // A registration of load 0 carries the load over; one with a load of its own sets it.
  co_await directory->register_(org({.organization_id = "w", .max_concurrent = 3}), tenant);
  EXPECT_EQ((co_await directory->get("w", tenant))->current_load, 2);
  co_await directory->register_(
      org({.organization_id = "w", .current_load = 1, .max_concurrent = 3}), tenant);
  EXPECT_EQ((co_await directory->get("w", tenant))->current_load, 1);
}

// A load the host's store holds without counting it, or handed to a registration that raised
// after the directory stored it, is no load of the id: the reads show the count, 0.
async::Task<void> loads_never_counted() {
  auto filled = std::make_shared<FilledDirectory>();
  co_await filled->register_(org({.organization_id = "w", .max_concurrent = 2}));
  (co_await filled->get("w"))->current_load = 2;  // by hand, on the stored copy
  EXPECT_EQ((co_await filled->get("w"))->current_load, 0);
  auto directory = std::make_shared<RemoteRegistry>();
  distribution::InMemoryTaskDistributor distributor({.registry = directory});
  directory->link.store_then_fail = true;
  EXPECT_THROW(co_await directory->register_(
                   org({.organization_id = "w", .current_load = 1, .max_concurrent = 2})),
               types::SwarmError);
  directory->link = {};
  EXPECT_EQ((co_await directory->get("w"))->current_load, 0);
  EXPECT_TRUE(co_await given(distributor, co_await directory->list_organizations(), "A"));
  EXPECT_TRUE(co_await given(distributor, co_await directory->list_organizations(), "B"));
  EXPECT_FALSE(co_await given(distributor, co_await directory->list_organizations(), "C"));
}

TEST(LoadSlots, OnlyARegistrationSetsALoadAHostsDirectoryHolds) {
  drive(loads_of_a_filled_directory(std::nullopt));
  drive(loads_of_a_filled_directory("t"));
  drive(loads_never_counted());
}

TEST(LoadSlots, ARegistrationOfNoDescriptorByAHostsOwnRoadIsATypeError) {
  EXPECT_THROW(FilledDirectory().count(nullptr), host::TypeError);
}

async::Task<int> given_of(distribution::InMemoryTaskDistributor& distributor,
                          interfaces::AgentOrganizationRegistry& registry, int tries) {
  int count = 0;
  for (int i = 0; i < tries; ++i) {
    count += co_await given(distributor, co_await registry.list_organizations(), "T");
  }
  co_return count;
}

// A distributor working without a registry, given the registry's records, counts its slots in
// the registry's count of the id: both distributors see every task. A load written by hand on a
// record is overwritten by the next read; handed to a registration, it is the id's load.
async::Task<void> loads_of_records_a_registry_counts() {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  distribution::InMemoryTaskDistributor alone;
  distribution::InMemoryTaskDistributor counting({.registry = registry});
  co_await registry->register_(org({.organization_id = "w", .max_concurrent = 3}));
  EXPECT_EQ(co_await given_of(alone, *registry, 2), 2);
  EXPECT_EQ((co_await registry->get("w"))->current_load, 2);
  EXPECT_EQ(co_await given_of(counting, *registry, 2), 1);
  EXPECT_EQ(co_await given_of(alone, *registry, 1), 0);
  for (const auto& made : co_await alone.get_assignments("T")) {
    co_await alone.complete_assignment(made->assignment_id);
  }
  EXPECT_EQ((co_await registry->get("w"))->current_load, 1);
  for (const auto& made : co_await counting.get_assignments("T")) {
    co_await counting.complete_assignment(made->assignment_id);
  }
  EXPECT_EQ((co_await registry->get("w"))->current_load, 0);
  const OrganizationPtr record = co_await registry->get("w");
  record->current_load = 3;
  EXPECT_EQ((co_await registry->list_organizations()).front()->current_load, 0);
  record->current_load = 3;
  co_await registry->register_(record);
  EXPECT_EQ(co_await given_of(counting, *registry, 1), 0);
  co_await registry->register_(org({.organization_id = "w", .max_concurrent = 3}));
  EXPECT_EQ((co_await registry->get("w"))->current_load, 3);
}

TEST(LoadSlots, ASlotTakenOnARecordAloneCountsInItsRegistrysCount) {
  drive(loads_of_records_a_registry_counts());
}

// The agent's record registered again after its departure while its task runs: the task's slot
// comes back to the departed registration, never to the one that came back.
async::Task<void> one_record_back_after_its_departure() {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  distribution::InMemoryTaskDistributor distributor({.registry = registry});
  const OrganizationPtr record = worker();
  co_await registry->register_(record);
  auto a = co_await distributor.distribute(task("A"), co_await registry->list_organizations());
  co_await registry->unregister("w");
  co_await registry->register_(record);
  EXPECT_EQ(record->current_load, 0);
  EXPECT_EQ(co_await given_of(distributor, *registry, 2), 1);
  co_await distributor.complete_assignment(a->assignment_id);
  EXPECT_EQ((co_await registry->get("w"))->current_load, 1);
  EXPECT_EQ(co_await given_of(distributor, *registry, 1), 0);
  for (const auto& made : co_await distributor.get_assignments("T")) {
    co_await distributor.complete_assignment(made->assignment_id);
  }
  EXPECT_EQ((co_await registry->get("w"))->current_load, 0);
  EXPECT_EQ(co_await given_of(distributor, *registry, 2), 1);
}

TEST(LoadSlots, ARecordBackAfterItsDepartureCountsOnlyTheTasksGivenSince) {
  drive(one_record_back_after_its_departure());
}

// The agent's record, re-registered after its departure by a heartbeat that answers late while
// another heartbeat of it answers at once: the departed task's slot, back meanwhile, is not
// counted again by the late one.
async::Task<void> late_heartbeat_of_a_departed_record() {
  auto directory = std::make_shared<RemoteRegistry>();
  distribution::InMemoryTaskDistributor distributor({.registry = directory});
  const OrganizationPtr record = worker();
  co_await directory->register_(record);
  auto a = co_await distributor.distribute(task("A"), co_await directory->list_organizations());
  co_await directory->unregister("w");
  directory->link.before_store = Answer::LATE;
  auto late = async::spawn(directory->register_(record));
  co_await async::sleep(10);
  co_await distributor.complete_assignment(a->assignment_id);
  directory->link = {};
  co_await directory->register_(record);
  co_await late;
  EXPECT_EQ((co_await directory->get("w"))->current_load, 0);
  EXPECT_EQ(co_await given_of(distributor, *directory, 2), 1);
}

TEST(LoadSlots, ALateHeartbeatOfADepartedRecordCountsNoSlotThatCameBack) {
  drive(late_heartbeat_of_a_departed_record());
}

// What beats while a slot is taken or given back: the agent's own record through a directory in
// front of the library's registry whose writes answer late, or, as a host sends it over a wire,
// a JSON copy of what `get` answers through a directory of JSON rows whose writes land after a
// round trip.
enum class Beat { RECORD, JSON_COPY };

async::Task<void> heartbeat_of(Beat kind, interfaces::AgentOrganizationRegistry& directory,
                               OrganizationPtr record) {
  if (kind == Beat::JSON_COPY) {
    const OrganizationPtr got = co_await directory.get("w");
    record = std::make_shared<types::OrganizationDescriptor>(
        host::from_value<types::OrganizationDescriptor>(host::to_value(*got)));
  }
  co_await directory.register_(std::move(record));
}

// A task given, or one completed, while the heartbeat's write is under way is kept once it
// lands: what the heartbeat hands in shows what the count showed as it began (written there by
// the library, or copied from a read), which is no load of its own. Alike whether the distributor
// counts through the directory or works without a registry.
async::Task<void> heartbeat_while_a_slot_moves(Beat kind, bool completion, bool with_registry) {
  std::shared_ptr<RemoteRegistry> remote;
  std::shared_ptr<interfaces::AgentOrganizationRegistry> directory;
  if (kind == Beat::RECORD) {
    directory = remote = std::make_shared<RemoteRegistry>();
  } else {
    directory = std::make_shared<test::JsonRowsRegistry>(5);
  }
  distribution::InMemoryTaskDistributor distributor(
      {.registry = with_registry ? directory : nullptr});
  const OrganizationPtr record = org({.organization_id = "w", .max_concurrent = 2});
  co_await directory->register_(record);
  auto a = co_await distributor.distribute(task("A"), co_await directory->list_organizations());
  if (remote) remote->link.before_store = Answer::LATE;
  auto beat = async::spawn(heartbeat_of(kind, *directory, record));
  co_await async::sleep(1);
  if (completion) {
    co_await distributor.complete_assignment(a->assignment_id);
  } else {
    co_await distributor.distribute(task("B"), co_await directory->list_organizations());
  }
  co_await beat;
  if (remote) remote->link = {};
  for (int calm = 0; calm < 2; ++calm) co_await heartbeat_of(kind, *directory, record);
  EXPECT_EQ((co_await directory->get("w"))->current_load, completion ? 0 : 2);
  EXPECT_EQ(co_await given_of(distributor, *directory, 3), completion ? 2 : 0);
}

TEST(LoadSlots, AHeartbeatUnderWayKeepsTheSlotsThatMovedMeanwhile) {
  for (const Beat kind : {Beat::RECORD, Beat::JSON_COPY}) {
    for (const bool with_registry : {true, false}) {
      for (const bool completion : {true, false}) {
        SCOPED_TRACE(std::string(kind == Beat::RECORD ? "the record" : "a JSON copy of get") +
                     (with_registry ? " through the registry" : " without a registry") +
                     (completion ? ", a completion meanwhile" : ", a task given meanwhile"));
        drive(heartbeat_while_a_slot_moves(kind, completion, with_registry));
      }
    }
  }
}

}  // namespace
}  // namespace korvel::swarm
