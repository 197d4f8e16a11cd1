#include "korvel/plugins/lifecycle.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace korvel::plugins {
namespace {

using S = PluginState;

// The road, and the ends that branch off it, as the lifecycle is described to plugin authors.
const std::vector<S> kRoad = {S::DISCOVERED,         S::VALIDATED,    S::DEPS_CHECKED,
                              S::PERMISSION_CHECKED, S::INITIALIZING, S::REGISTERING,
                              S::ACTIVATING,         S::READY,        S::DEACTIVATING,
                              S::DEREGISTERING,      S::STOPPED};
const std::set<std::pair<S, S>> kBranches = {
    {S::DISCOVERED, S::REJECTED},       {S::VALIDATED, S::BLOCKED},   {S::DEPS_CHECKED, S::DENIED},
    {S::PERMISSION_CHECKED, S::DENIED}, {S::INITIALIZING, S::FAILED}, {S::REGISTERING, S::FAILED}};

bool allowed(S from, S to) {
  if (to == S::ERROR || kBranches.contains({from, to})) return true;
  for (std::size_t i = 0; i + 1 < kRoad.size(); ++i) {
    if (kRoad[i] == from && kRoad[i + 1] == to) return true;
  }
  return false;
}

// A machine brought to `state` along the road, leaving it by a branch when `state` is an end.
PluginStateMachine machine_in(S state) {
  PluginStateMachine machine("p");
  if (state == S::ERROR) {
    machine.transition(S::ERROR);
    return machine;
  }
  for (std::size_t next = 1; machine.state() != state; ++next) {
    if (kBranches.contains({machine.state(), state})) {
      machine.transition(state);
    } else {
      machine.transition(kRoad.at(next));
    }
  }
  return machine;
}

TEST(PluginStateMachine, AcceptsExactlyTheMovesOfTheRoadItsBranchesAndError) {
  for (const S from : host::members<S>()) {
    for (const S to : host::members<S>()) {
      SCOPED_TRACE(host::to_string(from) + " -> " + host::to_string(to));
      PluginStateMachine machine = machine_in(from);
      ASSERT_EQ(machine.state(), from);
      if (allowed(from, to)) {
        machine.transition(to);
        EXPECT_EQ(machine.state(), to);
      } else {
        EXPECT_THROW(machine.transition(to), InvalidStateTransitionError);
        EXPECT_EQ(machine.state(), from);
      }
      EXPECT_EQ(machine.is_terminal(), TERMINAL_STATES.contains(machine.state()));
      EXPECT_EQ(machine.is_ready(), machine.state() == S::READY);
    }
  }
  EXPECT_EQ(TERMINAL_STATES,
            (std::set<S>{S::STOPPED, S::ERROR, S::REJECTED, S::BLOCKED, S::DENIED, S::FAILED}));
  EXPECT_EQ(VALID_TRANSITIONS.size(), 16u);
}

TEST(PluginStateMachine, ARefusalNamesThePluginAndBothStates) {
  PluginStateMachine machine("p");
  EXPECT_FALSE(machine.is_terminal());
  EXPECT_FALSE(machine.is_ready());
  try {
    machine.transition(S::READY);
    FAIL() << "no refusal";
  } catch (const PluginError& e) {
    EXPECT_STREQ(e.what(), "Invalid transition for 'p': discovered -> ready");
    EXPECT_EQ(e.code(), "INVALID_STATE_TRANSITION");
    EXPECT_EQ(e.details().dump(), R"({"plugin":"p","from":"discovered","to":"ready"})");
  }
  EXPECT_EQ(machine.state(), S::DISCOVERED);
}

}  // namespace
}  // namespace korvel::plugins
