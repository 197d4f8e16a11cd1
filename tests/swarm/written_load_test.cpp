// The one piece of state a descriptor carries beside its value, `written_load`: the load the
// library last wrote on it and the registry counting it. Three roads read it: a registration
// (is the load the descriptor shows one handed in?), a distributor without a registry (which
// count do its slots go to?) and a departed count giving a slot back (does its member still show
// its load?). Each road meets the descriptor as a host hands it on: the very object, a struct
// copy, a copy made field by field, a JSON round trip; through a directory in front of the
// library's registry whose writes answer late; across a departure.
#include <gtest/gtest.h>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <memory>
#include <string>

#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/record.hpp"
#include "korvel/swarm/distribution/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/remote_registry.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm {
namespace {

using distribution::InMemoryTaskDistributor;
using interfaces::OrganizationList;
using interfaces::OrganizationPtr;
using types::OrganizationDescriptor;

// How a host hands on a descriptor it was given.
enum class Copy { SAME, STRUCT, FIELD_BY_FIELD, JSON };

OrganizationPtr copied(const OrganizationPtr& read, Copy how) {
  switch (how) {
    case Copy::SAME:
      return read;
    case Copy::STRUCT:
      return std::make_shared<OrganizationDescriptor>(*read);
    case Copy::FIELD_BY_FIELD: {
      auto made = std::make_shared<OrganizationDescriptor>();
      boost::mp11::mp_for_each<
          boost::describe::describe_members<OrganizationDescriptor, boost::describe::mod_public>>(
          [&](auto field) { (*made).*field.pointer = (*read).*field.pointer; });
      return made;
    }
    case Copy::JSON:
      return std::make_shared<OrganizationDescriptor>(
          host::from_value<OrganizationDescriptor>(host::to_value(*read)));
  }
  return nullptr;
}

std::int64_t counted(const interfaces::AgentOrganizationRegistry& registry) {
  OrganizationDescriptor probe{.organization_id = "w"};
  registry.show_load(probe, std::nullopt);
  return probe.current_load;
}

async::Task<bool> given(InMemoryTaskDistributor& distributor, OrganizationList candidates,
                        std::string id) {
  try {
    co_await distributor.distribute(test::task(std::move(id)), std::move(candidates));
    co_return true;
  } catch (const types::DistributionError&) {
    co_return false;
  }
}

// The agent (max_concurrent 2) runs A, counted through the directory. A copy of what `get`
// answered beats through the directory, whose write answers late; meanwhile the distributor
// without a registry gives B on the copy. Then the agent departs, both tasks complete, and the
// copy beats again. After every step the directory counts what runs, and the copy shows it.
async::Task<void> roads_of(Copy how) {
  auto directory = std::make_shared<test::RemoteRegistry>();
  InMemoryTaskDistributor counting({.registry = directory});
  InMemoryTaskDistributor alone;
  co_await directory->register_(test::org({.organization_id = "w", .max_concurrent = 2}));
  auto a = co_await counting.distribute(test::task("A"), co_await directory->list_organizations());
  const OrganizationPtr copy = copied(co_await directory->get("w"), how);
  EXPECT_EQ(copy->current_load, 1);

  directory->link.before_store = test::Answer::LATE;
  auto beat = async::spawn(directory->register_(copy));
  co_await async::sleep(10);
  auto b = co_await alone.distribute(test::task("B"), {copy});
  EXPECT_EQ(counted(*directory), 2);
  co_await beat;
  directory->link = {};
  EXPECT_EQ(counted(*directory), 2);
  EXPECT_EQ(copy->current_load, 2);
  EXPECT_FALSE(co_await given(alone, {copy}, "C"));
  EXPECT_FALSE(co_await given(counting, co_await directory->list_organizations(), "D"));

  co_await directory->unregister("w");
  co_await counting.complete_assignment(a->assignment_id);
  co_await alone.complete_assignment(b->assignment_id);
  EXPECT_EQ(copy->current_load, 0);
  co_await directory->register_(copy);
  EXPECT_EQ(counted(*directory), 0);
  EXPECT_TRUE(co_await given(alone, {copy}, "E"));
  EXPECT_TRUE(co_await given(counting, co_await directory->list_organizations(), "F"));
  EXPECT_FALSE(co_await given(alone, {copy}, "G"));
  EXPECT_EQ(counted(*directory), 2);
}

TEST(WrittenLoad, EveryRoadThatReadsItCountsAlikeThroughEveryCopyAHostMakes) {
  const struct {
    Copy how;
    const char* name;
  } cases[] = {
      {Copy::SAME, "the very object"},
      {Copy::STRUCT, "a struct copy"},
      {Copy::FIELD_BY_FIELD, "a copy made field by field"},
      {Copy::JSON, "a JSON round trip"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    test::drive(roads_of(each.how));
  }
}

// A copy no registry counts yet (made field by field or through JSON, and not registered) is a
// descriptor of the caller's own: a distributor without a registry counts on its own load, and
// a read hands out a descriptor counted by the registry again.
TEST(WrittenLoad, ACopyNoRegistryCountsCountsOnItsOwnLoad) {
  for (const Copy how : {Copy::FIELD_BY_FIELD, Copy::JSON}) {
    SCOPED_TRACE(how == Copy::JSON ? "a JSON round trip" : "a copy made field by field");
    auto directory = std::make_shared<test::RemoteRegistry>();
    InMemoryTaskDistributor alone;
    test::drive(directory->register_(test::worker()));
    const OrganizationPtr copy = copied(test::drive(directory->get("w")), how);
    auto made = test::drive(alone.distribute(test::task("A"), {copy}));
    EXPECT_EQ(copy->current_load, 1);
    EXPECT_EQ(counted(*directory), 0);
    test::drive(alone.complete_assignment(made->assignment_id));
    EXPECT_EQ(copy->current_load, 0);
    const OrganizationList read = test::drive(directory->list_organizations());
    test::drive(alone.distribute(test::task("B"), read));
    EXPECT_EQ(counted(*directory), 1);
  }
}

}  // namespace
}  // namespace korvel::swarm
