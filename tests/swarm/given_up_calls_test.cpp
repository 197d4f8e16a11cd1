// Registrations and completions whose callers gave up (a host's time-out) while a registry of the
// host's own answered late, never, or not at all: nothing of the call goes on afterwards, the
// id's later calls go through, and every slot comes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvel/async/event.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/swarm/distribution/in_memory.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm {
namespace {

using interfaces::OrganizationList;
using interfaces::OrganizationPtr;
using interfaces::Tenant;
using test::org;

enum class Answer { AT_ONCE, LATE, NEVER };

// How the host's registry answers: its read right after a store (the registration's read-back),
// and the rest of a registration once it has stored (an audit written afterwards). Late is
// 50 ms; every other call answers at once.
struct Link {
  Answer read_after_store = Answer::AT_ONCE;
  Answer after_store = Answer::AT_ONCE;
  // Reads of this namespace raise (the directory dropped it); none when unset.
  std::optional<std::string> unreadable;
};

// Counts one call of the registry under way for its lifetime.
class UnderWay {
 public:
  explicit UnderWay(std::shared_ptr<std::int64_t> count) : count_(std::move(count)) { ++*count_; }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  ~UnderWay() { --*count_; }

 private:
  std::shared_ptr<std::int64_t> count_;
};

async::Task<void> answer(Answer how, std::shared_ptr<async::Event> never) {
  if (how == Answer::LATE) co_await async::sleep(50);
  if (how == Answer::NEVER) co_await never->wait();
}

// A remote directory in front of the library's registry, counting its calls under way.
class RemoteRegistry : public interfaces::AgentOrganizationRegistry {
 public:
  Link link;
  std::shared_ptr<std::int64_t> under_way = std::make_shared<std::int64_t>(0);
  std::shared_ptr<registry::InMemoryAgentOrganizationRegistry> inner =
      std::make_shared<registry::InMemoryAgentOrganizationRegistry>();

 protected:
  async::Task<void> do_register(OrganizationPtr descriptor, Tenant tenant) override {
    const UnderWay call(under_way);
    co_await inner->register_(std::move(descriptor), std::move(tenant));
    just_stored_ = true;
    co_await answer(link.after_store, never_);
  }
  async::Task<void> do_unregister(std::string id, Tenant tenant) override {
    co_await inner->unregister(std::move(id), std::move(tenant));
  }
  async::Task<OrganizationPtr> do_get(std::string id, Tenant tenant) override {
    const UnderWay call(under_way);
    if (link.unreadable && tenant == link.unreadable) {
      throw types::SwarmError("namespace " + *tenant + " is unreadable");
    }
    const Answer how = just_stored_ ? link.read_after_store : Answer::AT_ONCE;
    just_stored_ = false;
    co_await answer(how, never_);
    co_return inner->find(id, tenant);
  }
  async::Task<OrganizationList> do_list_organizations(std::optional<std::string> domain,
                                                      Tenant tenant) override {
    co_return inner->members(domain, tenant);
  }
  async::Task<OrganizationList> do_find_by_domain(std::string domain, Tenant tenant) override {
    co_return inner->members(domain, tenant);
  }

 private:
  bool just_stored_ = false;
  std::shared_ptr<async::Event> never_ = std::make_shared<async::Event>();
};

OrganizationPtr worker() { return org({.organization_id = "w", .max_concurrent = 1}); }

interfaces::TaskPtr task(std::string id) {
  return std::make_shared<types::Task>(types::Task{.task_id = std::move(id)});
}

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

async::Task<void> complete(distribution::InMemoryTaskDistributor& distributor, std::string id) {
  co_await distributor.complete_assignment(std::move(id));
}

TEST(GivenUpCalls, HeartbeatsCutShortLeaveNothingUnderWayAndTheSlotComesBack) {
  struct Case {
    const char* name;
    Link down;
  };
  const Case cases[] = {
      {"the read-back never answers", {.read_after_store = Answer::NEVER}},
      {"the read-back answers after the time-out", {.read_after_store = Answer::LATE}},
      {"the registration never returns once stored", {.after_store = Answer::NEVER}},
      {"the registration returns after the time-out", {.after_store = Answer::LATE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto registry = std::make_shared<RemoteRegistry>();
    distribution::InMemoryTaskDistributor distributor({.registry = registry});
    test::drive(registry->register_(worker()));
    auto a = test::drive(give(distributor, *registry, "A"));
    registry->link = c.down;
    for (int beat = 0; beat < 1000; ++beat) {
      ASSERT_FALSE(test::drive(within(registry->register_(worker()), 5)));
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
  distribution::InMemoryTaskDistributor distributor({.registry = registry});
  co_await registry->register_(worker());
  auto a = co_await give(distributor, *registry, "A");
  registry->link = {.after_store = Answer::NEVER};
  auto heartbeat = async::spawn(within(registry->register_(worker()), 50));
  co_await async::sleep(1);
  // The completion waits for the heartbeat's turn and gives up first.
  EXPECT_FALSE(co_await within(complete(distributor, a->assignment_id), 10));
  EXPECT_EQ(a->status, types::TaskStatus::COMPLETED);
  EXPECT_FALSE(co_await heartbeat);
  registry->link = {};
  // The next heartbeat reads back what the one cut short stored; the slot follows and goes back.
  co_await registry->register_(worker());
  co_return (co_await registry->get("w"))->current_load;
}

TEST(GivenUpCalls, ACompletionCutBehindAHungHeartbeatGivesTheSlotBackOnceTheIdIsReadBack) {
  auto registry = std::make_shared<RemoteRegistry>();
  EXPECT_EQ(test::drive(completion_cut_behind_a_hung_heartbeat(registry)), 0);
  EXPECT_EQ(*registry->under_way, 0);
}

// A heartbeat in namespace "a" is cut short before it was read back, and then the directory
// raises for every read of "a": the id's heartbeats in "b", which need no read of "a", go on; a
// completion in "b" reports the read its slot waits for, and the slot comes back once "a" reads.
TEST(GivenUpCalls, AnUnreadableNamespaceFailsNoRegistrationOfTheIdElsewhereAndLosesNoSlot) {
  auto registry = std::make_shared<RemoteRegistry>();
  distribution::InMemoryTaskDistributor distributor({.registry = registry});
  test::drive(registry->register_(worker(), "a"));
  test::drive(registry->register_(worker(), "b"));
  auto a = test::drive(distributor.distribute(
      task("A"), test::drive(registry->list_organizations(std::nullopt, "b")), "b"));
  registry->link = {.read_after_store = Answer::NEVER};
  ASSERT_FALSE(test::drive(within(registry->register_(worker(), "a"), 5)));
  registry->link = {.unreadable = "a"};
  for (int beat = 0; beat < 3; ++beat) {
    EXPECT_NO_THROW(test::drive(registry->register_(worker(), "b")));
  }
  const auto complete_in_b = [&] {
    test::drive(distributor.complete_assignment(a->assignment_id, nullptr,
                                                types::TaskStatus::COMPLETED, "b"));
  };
  EXPECT_THROW(complete_in_b(), types::SwarmError);
  registry->link = {};
  complete_in_b();
  EXPECT_EQ(test::drive(registry->get("w", "b"))->current_load, 0);
  EXPECT_EQ(*registry->under_way, 0);
}

// The host drops its registry or distributor once it stopped waiting for a call of it; whatever
// the call still waited for then answers. The address sanitizer sees any use of a dropped one.
async::Task<void> registry_dropped_after_a_cut_registration() {
  auto registry = std::make_shared<RemoteRegistry>();
  co_await registry->register_(worker());
  registry->link = {.read_after_store = Answer::LATE};
  EXPECT_FALSE(co_await within(registry->register_(worker()), 30));
  const std::weak_ptr<RemoteRegistry> dropped = registry;
  registry.reset();
  EXPECT_TRUE(dropped.expired());
  co_await async::sleep(100);
}

async::Task<void> distributor_dropped_after_a_cut_completion() {
  auto registry = std::make_shared<RemoteRegistry>();
  auto distributor = std::make_shared<distribution::InMemoryTaskDistributor>(
      distribution::DistributorOptions{.registry = registry});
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
