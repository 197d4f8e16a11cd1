// Registrations and completions whose callers gave up (a host's time-out) while a registry of the
// host's own answered late, never, or not at all: nothing of the call goes on afterwards, the
// id's later calls go through, and every slot comes back. Completions are cut while their event
// is delivered (the only thing they await): their slots are back already.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/swarm/distribution/in_memory.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/remote_registry.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm {
namespace {

using interfaces::OrganizationList;
using interfaces::OrganizationPtr;
using interfaces::Tenant;
using test::Answer;
using test::Link;
using test::org;
using test::RemoteRegistry;
using test::slow_completion_events;
using test::task;
using test::worker;

async::Task<interfaces::AssignmentPtr> give(distribution::InMemoryTaskDistributor& distributor,
                                            interfaces::AgentOrganizationRegistry& registry,
                                            std::string id) {
  co_return co_await distributor.distribute(task(std::move(id)),
                                            co_await registry.list_organizations());
}

async::Task<bool> within(async::Task<void> call, double limit_ms) {
  try {
    co_await async::wait_for(std::move(call), limit_ms);
    co_return true;
  } catch (const TimeoutError&) {
    co_return false;
  }
}

async::Task<void> complete(distribution::InMemoryTaskDistributor& distributor, std::string id,
                           Tenant tenant = std::nullopt) {
  co_await distributor.complete_assignment(std::move(id), nullptr, types::TaskStatus::COMPLETED,
                                           std::move(tenant));
}

TEST(GivenUpCalls, HeartbeatsCutShortLeaveNothingUnderWayAndTheSlotComesBack) {
  struct Case {
    const char* name;
    Link down;
    bool cut;  // a registration reads nothing: only its own answer can outlast its deadline
  };
  const Case cases[] = {
      {"the read after a store never answers", {.read_after_store = Answer::NEVER}, false},
      {"the read after a store answers after the time-out",
       {.read_after_store = Answer::LATE},
       false},
      {"the registration never returns once stored", {.after_store = Answer::NEVER}, true},
      {"the registration returns after the time-out", {.after_store = Answer::LATE}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto registry = std::make_shared<RemoteRegistry>();
    distribution::InMemoryTaskDistributor distributor({.registry = registry});
    test::drive(registry->register_(worker()));
    auto a = test::drive(give(distributor, *registry, "A"));
    registry->link = c.down;
    for (int beat = 0; beat < 1000; ++beat) {
      ASSERT_NE(test::drive(within(registry->register_(worker()), 5)), c.cut);
      ASSERT_EQ(*registry->under_way, 0) << "after heartbeat " << beat;
    }
    registry->link = {};
    EXPECT_TRUE(test::drive(within(registry->register_(worker()), 5)));
    test::drive(distributor.complete_assignment(a->assignment_id));
    EXPECT_EQ(test::drive(registry->get("w"))->current_load, 0);
    EXPECT_NO_THROW(test::drive(give(distributor, *registry, "B")));
    EXPECT_THROW(test::drive(give(distributor, *registry, "C")), types::DistributionError);
  }
}

async::Task<std::int64_t> completion_cut_behind_a_hung_heartbeat(
    std::shared_ptr<RemoteRegistry> registry) {
  distribution::InMemoryTaskDistributor distributor(
      {.events = slow_completion_events(), .registry = registry});
  co_await registry->register_(worker());
  auto a = co_await give(distributor, *registry, "A");
  registry->link = {.after_store = Answer::NEVER};
  auto heartbeat = async::spawn(within(registry->register_(worker()), 50));
  co_await async::sleep(1);
  // The completion waits for nothing of the heartbeat's: its slot is back before it is cut.
  EXPECT_FALSE(co_await within(complete(distributor, a->assignment_id), 10));
  EXPECT_EQ(a->status, types::TaskStatus::COMPLETED);
  EXPECT_EQ((co_await registry->get("w"))->current_load, 0);
  EXPECT_FALSE(co_await heartbeat);
  registry->link = {};
  co_await registry->register_(worker());
  co_return (co_await registry->get("w"))->current_load;
}

TEST(GivenUpCalls, ACompletionCutBehindAHungHeartbeatGivesTheSlotBackAtOnce) {
  auto registry = std::make_shared<RemoteRegistry>();
  EXPECT_EQ(test::drive(completion_cut_behind_a_hung_heartbeat(registry)), 0);
  EXPECT_EQ(*registry->under_way, 0);
}

// A heartbeat in namespace "a" is cut short after the directory stored it, and then the
// directory's reads of "a" raise or never answer: the id's heartbeats and completions
// in "b" go through within their deadlines and the slot comes back; once "a" reads again its
// heartbeat goes through too.
TEST(GivenUpCalls, ANamespaceThatCannotBeReadHoldsUpNoCallOfTheIdElsewhere) {
  struct Case {
    const char* name;
    Link a_down;
  };
  const Case cases[] = {
      {"reads of a raise", {.unreadable = "a"}},
      {"reads of a never answer", {.unanswered = "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto registry = std::make_shared<RemoteRegistry>();
    distribution::InMemoryTaskDistributor distributor({.registry = registry});
    test::drive(registry->register_(worker(), "a"));
    test::drive(registry->register_(worker(), "b"));
    const auto give_in_b = [&](std::string id) {
      return test::drive(distributor.distribute(
          task(std::move(id)), test::drive(registry->list_organizations(std::nullopt, "b")), "b"));
    };
    auto a = give_in_b("A");
    registry->link = {.after_store = Answer::NEVER};
    ASSERT_FALSE(test::drive(within(registry->register_(worker(), "a"), 5)));
    registry->link = c.a_down;
    for (int beat = 0; beat < 3; ++beat) {
      EXPECT_TRUE(test::drive(within(registry->register_(worker(), "b"), 500))) << beat;
    }
    EXPECT_TRUE(test::drive(within(complete(distributor, a->assignment_id, "b"), 500)));
    EXPECT_EQ(test::drive(registry->get("w", "b"))->current_load, 0);
    EXPECT_NO_THROW(give_in_b("B"));
    EXPECT_THROW(give_in_b("C"), types::DistributionError);
    registry->link = {};
    EXPECT_TRUE(test::drive(within(registry->register_(worker(), "a"), 500)));
    EXPECT_EQ(*registry->under_way, 0);
  }
}

// Two heartbeats in a row are cut short after their stores while the directory's reads answer
// late or never and one read raises (a transient error): the slot taken before both comes back
// once the task ends.
TEST(GivenUpCalls, HeartbeatsCutBesideLateAndFailingReadsLoseNoSlot) {
  struct Case {
    const char* name;
    Answer answer;
  };
  const Case cases[] = {
      {"the directory answers after the time-out", Answer::LATE},
      {"the directory never answers", Answer::NEVER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto registry = std::make_shared<RemoteRegistry>();
    distribution::InMemoryTaskDistributor distributor({.registry = registry});
    test::drive(registry->register_(worker()));
    auto a = test::drive(give(distributor, *registry, "A"));
    registry->link = {.after_store = c.answer, .read_after_store = c.answer};
    ASSERT_FALSE(test::drive(within(registry->register_(worker()), 5)));
    registry->link.failing_reads = 1;
    ASSERT_FALSE(test::drive(within(registry->register_(worker()), 5)));
    registry->link = {};
    test::drive(registry->register_(worker()));
    test::drive(distributor.complete_assignment(a->assignment_id));
    test::drive(registry->register_(worker()));
    EXPECT_EQ(test::drive(registry->get("w"))->current_load, 0);
    EXPECT_NO_THROW(test::drive(give(distributor, *registry, "B")));
    EXPECT_THROW(test::drive(give(distributor, *registry, "C")), types::DistributionError);
  }
}

// One host's view of a directory two hosts share: every call forwarded. Only the directory sees
// the other host's registrations.
class HostView : public interfaces::AgentOrganizationRegistry {
 public:
  // How long the host's own registrations take once the directory stored them.
  double after_store_ms = 0;

  explicit HostView(std::shared_ptr<registry::InMemoryAgentOrganizationRegistry> directory)
      : directory_(std::move(directory)) {}

 protected:
  async::Task<void> do_register(OrganizationPtr descriptor, Tenant tenant) override {
    const auto directory = directory_;
    const double late = after_store_ms;
    co_await directory->register_(std::move(descriptor), std::move(tenant));
    if (late > 0) co_await async::sleep(late);
  }
  async::Task<void> do_unregister(std::string id, Tenant tenant) override {
    const auto directory = directory_;
    co_await directory->unregister(std::move(id), std::move(tenant));
  }
  async::Task<OrganizationPtr> do_get(std::string id, Tenant tenant) override {
    co_return directory_->find(id, tenant);
  }
  async::Task<OrganizationList> do_list_organizations(std::optional<std::string> domain,
                                                      Tenant tenant) override {
    co_return directory_->members(domain, tenant);
  }
  async::Task<OrganizationList> do_find_by_domain(std::string domain, Tenant tenant) override {
    co_return directory_->members(domain, tenant);
  }

 private:
  std::shared_ptr<registry::InMemoryAgentOrganizationRegistry> directory_;
};

// Host 1 gives the task; host 2's heartbeat replaces the descriptor in the shared directory;
// host 1's completion is cut. The slot is back at once, once, without waiting for a later call of
// the id, and the descriptor the directory holds counts host 1's tasks again.
async::Task<void> completion_cut_beside_another_hosts_heartbeat(bool heartbeat_under_way) {
  auto directory = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  auto host1 = std::make_shared<HostView>(directory);
  auto host2 = std::make_shared<HostView>(directory);
  distribution::InMemoryTaskDistributor distributor(
      {.events = slow_completion_events(), .registry = host1});
  co_await host1->register_(worker());
  auto a = co_await give(distributor, *host1, "A");
  co_await host2->register_(worker());
  async::TaskHandle<void> heartbeat;
  if (heartbeat_under_way) {
    host1->after_store_ms = 20;
    heartbeat = async::spawn(host1->register_(worker()));
    co_await async::sleep(1);
  }
  EXPECT_FALSE(co_await within(complete(distributor, a->assignment_id), 2));
  EXPECT_EQ(a->status, types::TaskStatus::COMPLETED);
  if (heartbeat_under_way) co_await heartbeat;
  co_await async::sleep(100);
  EXPECT_EQ(directory->find("w", std::nullopt)->current_load, 0);
  co_await give(distributor, *host1, "B");
  EXPECT_EQ(directory->find("w", std::nullopt)->current_load, 1);
  bool refused = false;
  try {
    co_await give(distributor, *host1, "C");
  } catch (const types::DistributionError&) {
    refused = true;
  }
  EXPECT_TRUE(refused);
}

TEST(GivenUpCalls, ACompletionCutBesideAnotherHostsHeartbeatGivesTheSlotBackOnce) {
  {
    SCOPED_TRACE("no call of the id under way");
    test::drive(completion_cut_beside_another_hosts_heartbeat(false));
  }
  {
    SCOPED_TRACE("a heartbeat of the host under way");
    test::drive(completion_cut_beside_another_hosts_heartbeat(true));
  }
}

// A completion is cut behind a heartbeat: the id's later heartbeats, in its namespace and in
// another, land in the directory, and the slot is back.
async::Task<void> heartbeats_after_a_cut_completion() {
  auto directory = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  auto host = std::make_shared<HostView>(directory);
  distribution::InMemoryTaskDistributor distributor(
      {.events = slow_completion_events(), .registry = host});
  co_await host->register_(worker());
  auto a = co_await give(distributor, *host, "A");
  host->after_store_ms = 20;
  async::TaskHandle<bool> heartbeat = async::spawn(within(host->register_(worker()), 1000));
  co_await async::sleep(1);
  EXPECT_FALSE(co_await within(complete(distributor, a->assignment_id), 2));
  co_await heartbeat;
  host->after_store_ms = 0;
  for (const Tenant& tenant : {Tenant{}, Tenant{"B"}}) {
    SCOPED_TRACE(tenant.value_or("default namespace"));
    const OrganizationPtr beat = worker();
    EXPECT_TRUE(co_await within(host->register_(beat, tenant), 1000));
    EXPECT_EQ(directory->find("w", tenant), beat);
    EXPECT_EQ(beat->current_load, 0);
  }
}

// Heartbeats come quicker than the host's registrations land: the slot of a cut completion still
// comes back while they go on.
async::Task<void> slot_back_between_quick_heartbeats() {
  auto directory = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  auto host = std::make_shared<HostView>(directory);
  distribution::InMemoryTaskDistributor distributor(
      {.events = slow_completion_events(), .registry = host});
  co_await host->register_(worker());
  auto a = co_await give(distributor, *host, "A");
  host->after_store_ms = 3;
  bool beating = true;
  auto heartbeats =
      async::spawn([](std::shared_ptr<HostView> host, bool& beating) -> async::Task<void> {
        while (beating) {
          co_await within(host->register_(worker()), 50);
          co_await async::sleep(1);
        }
      }(host, beating));
  co_await async::sleep(1);
  EXPECT_FALSE(co_await within(complete(distributor, a->assignment_id), 1));
  co_await async::sleep(500);
  EXPECT_EQ(directory->find("w", std::nullopt)->current_load, 0);
  beating = false;
  co_await heartbeats;
}

TEST(GivenUpCalls, ACutCompletionKeepsNoHeartbeatFromTheDirectory) {
  test::drive(heartbeats_after_a_cut_completion());
}

TEST(GivenUpCalls, ACutSlotComesBackBetweenHeartbeatsQuickerThanTheHostsRegistrations) {
  test::drive(slot_back_between_quick_heartbeats());
}

// The host drops its registry or distributor once it stopped waiting for a call of it; whatever
// the call still waited for then answers. The address sanitizer sees any use of a dropped one.
async::Task<void> registry_dropped_after_a_cut_registration() {
  auto registry = std::make_shared<RemoteRegistry>();
  co_await registry->register_(worker());
  registry->link = {.after_store = Answer::LATE};
  EXPECT_FALSE(co_await within(registry->register_(worker()), 30));
  const std::weak_ptr<RemoteRegistry> dropped = registry;
  registry.reset();
  EXPECT_TRUE(dropped.expired());
  co_await async::sleep(100);
}

async::Task<void> distributor_dropped_after_a_cut_completion() {
  auto registry = std::make_shared<RemoteRegistry>();
  auto distributor = std::make_shared<distribution::InMemoryTaskDistributor>(
      distribution::DistributorOptions{.events = slow_completion_events(), .registry = registry});
  co_await registry->register_(worker());
  auto a = co_await give(*distributor, *registry, "A");
  registry->link = {.after_store = Answer::LATE};
  auto heartbeat = async::spawn(registry->register_(worker()));
  co_await async::sleep(1);
  EXPECT_FALSE(co_await within(complete(*distributor, a->assignment_id), 10));
  distributor.reset();
  co_await heartbeat;
  co_await async::sleep(100);
  registry->link = {};
  EXPECT_EQ((co_await registry->get("w"))->current_load, 0);
}

TEST(GivenUpCalls, NoStepOfACallGivenUpTouchesARegistryOrDistributorTheHostDropped) {
  test::drive(registry_dropped_after_a_cut_registration());
  test::drive(distributor_dropped_after_a_cut_completion());
}

}  // namespace
}  // namespace korvel::swarm
