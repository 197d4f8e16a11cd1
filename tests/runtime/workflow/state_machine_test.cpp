#include "korvel/runtime/workflow/state_machine.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::workflow {
namespace {

// Drives a fresh machine along `path` to the status under test, then tries every status.
template <class Machine, class Status>
void check_every_move(const std::map<Status, std::vector<Status>>& paths,
                      const std::map<Status, std::set<Status>>& allowed,
                      const std::string& prefix) {
  for (Status from : host::members<Status>()) {
    auto path = paths.find(from);
    for (Status to : host::members<Status>()) {
      SCOPED_TRACE(to_string(from) + " -> " + to_string(to));
      auto next = allowed.find(from);
      const bool expected = next != allowed.end() && next->second.count(to) > 0;
      if (path == paths.end()) {  // unreachable: its table slot must be empty
        EXPECT_FALSE(expected);
        continue;
      }
      Machine machine;
      for (Status step : path->second) machine.transition(step);
      ASSERT_EQ(machine.status(), from);
      if (expected) {
        machine.transition(to);
        EXPECT_EQ(machine.status(), to);
      } else {
        try {
          machine.transition(to);
          ADD_FAILURE() << "move allowed";
        } catch (const host::ValueError& e) {
          EXPECT_EQ(e.what(), prefix + to_string(from) + " \u2192 " + to_string(to));
        }
        EXPECT_EQ(machine.status(), from);
      }
    }
  }
}

TEST(WorkflowStateMachine, AllowsExactlyTheTableMoves) {
  using S = WorkflowStatus;
  EXPECT_EQ(WorkflowStateMachine().status(), S::CREATED);
  const std::map<S, std::set<S>> allowed = {
      {S::CREATED, {S::QUEUED, S::RUNNING}},
      {S::QUEUED, {S::RUNNING, S::CANCELLED}},
      {S::RUNNING, {S::WAITING, S::PAUSED, S::COMPLETED, S::FAILED, S::CANCELLED}},
      {S::WAITING, {S::RUNNING, S::PAUSED, S::CANCELLED}},
      {S::PAUSED, {S::RUNNING, S::CANCELLED}},
      {S::COMPLETED, {}},
      {S::FAILED, {S::RUNNING}},
      {S::CANCELLED, {}},
  };
  const std::map<S, std::vector<S>> paths = {
      {S::CREATED, {}},
      {S::QUEUED, {S::QUEUED}},
      {S::RUNNING, {S::RUNNING}},
      {S::WAITING, {S::RUNNING, S::WAITING}},
      {S::PAUSED, {S::RUNNING, S::PAUSED}},
      {S::COMPLETED, {S::RUNNING, S::COMPLETED}},
      {S::FAILED, {S::RUNNING, S::FAILED}},
      {S::CANCELLED, {S::QUEUED, S::CANCELLED}},
  };
  check_every_move<WorkflowStateMachine>(paths, allowed, "Invalid transition: ");
  EXPECT_TRUE(WORKFLOW_TRANSITIONS[static_cast<std::size_t>(S::CHECKPOINTED)].empty());
  EXPECT_TRUE(WORKFLOW_TRANSITIONS[static_cast<std::size_t>(S::ARCHIVED)].empty());
}

TEST(WorkflowNodeStateMachine, AllowsExactlyTheTableMoves) {
  using S = NodeStatus;
  EXPECT_EQ(NodeStateMachine().status(), S::PENDING);
  const std::map<S, std::set<S>> allowed = {
      {S::PENDING, {S::RUNNING, S::SKIPPED}},
      {S::RUNNING, {S::COMPLETED, S::FAILED, S::WAITING, S::RETRYING}},
      {S::COMPLETED, {}},
      {S::FAILED, {S::RETRYING}},
      {S::SKIPPED, {}},
      {S::WAITING, {S::RUNNING}},
      {S::RETRYING, {S::RUNNING}},
  };
  const std::map<S, std::vector<S>> paths = {
      {S::PENDING, {}},
      {S::RUNNING, {S::RUNNING}},
      {S::COMPLETED, {S::RUNNING, S::COMPLETED}},
      {S::FAILED, {S::RUNNING, S::FAILED}},
      {S::SKIPPED, {S::SKIPPED}},
      {S::WAITING, {S::RUNNING, S::WAITING}},
      {S::RETRYING, {S::RUNNING, S::FAILED, S::RETRYING}},
  };
  check_every_move<NodeStateMachine>(paths, allowed, "Invalid node transition: ");
}

}  // namespace
}  // namespace korvel::runtime::workflow
