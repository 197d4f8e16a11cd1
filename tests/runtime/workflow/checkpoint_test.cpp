#include "korvel/runtime/workflow/checkpoint.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::runtime::workflow {
namespace {

WorkflowInstance sample_instance() {
  WorkflowInstance instance{.workflow_id = "run-1",
                            .workflow_name = "etl",
                            .workflow_version = "1.0",
                            .status = WorkflowStatus::WAITING,
                            .input = {{"q", "x"}}};
  instance.output = {{"fetch", {{"rows", 3}}}};
  instance.channels = {{"log", Value::array({"a"})}};
  instance.visits.insert_or_assign("fetch", 2);
  instance.checkpoint_id = "cp_1";
  instance.completed_at = 5.0;
  instance.error = WorkflowError{.code = "C", .message = "m"};
  instance.created_at = 1.5;
  instance.updated_at = 2.5;
  instance.metadata = {{"waiting_nodes", Value::array({"approve"})}, {"other", 1}};
  return instance;
}

TEST(WorkflowCheckpointState, WritesElevenKeysAndRebuildsTheInstance) {
  const WorkflowInstance instance = sample_instance();
  const Value state = checkpoint_state(instance);
  EXPECT_EQ(state.dump(),
            R"({"workflow_id":"run-1","workflow_name":"etl","workflow_version":"1.0",)"
            R"("status":"waiting","input":{"q":"x"},"node_outputs":{"fetch":{"rows":3}},)"
            R"("channels":{"log":["a"]},"visits":{"fetch":2},"waiting_nodes":["approve"],)"
            R"("created_at":1.5,"updated_at":2.5})");

  WorkflowInstance expected = instance;
  expected.checkpoint_id.reset();
  expected.completed_at.reset();
  expected.error.reset();
  expected.metadata = {{"waiting_nodes", Value::array({"approve"})}};
  EXPECT_EQ(instance_from_state(state), expected);
  EXPECT_EQ(checkpoint_state(instance_from_state(state)), state);

  Value with_extras = state;
  with_extras["output"] = {{"x", 1}};
  with_extras["metadata"] = {{"y", 2}};
  EXPECT_EQ(instance_from_state(with_extras), expected);
}

TEST(WorkflowCheckpointState, FillsOptionalKeysAndRefusesBadStates) {
  const Value minimal{{"workflow_id", "r"},       {"workflow_name", "w"},
                      {"workflow_version", "1"},  {"status", "archived"},
                      {"input", Value::object()}, {"node_outputs", Value::object()}};
  const WorkflowInstance rebuilt = instance_from_state(minimal);
  EXPECT_EQ(rebuilt.status, WorkflowStatus::ARCHIVED);
  EXPECT_EQ(rebuilt.channels, Value::object());
  EXPECT_TRUE(rebuilt.visits.empty());
  EXPECT_EQ(rebuilt.created_at, 0.0);
  EXPECT_EQ(rebuilt.metadata, (Value{{"waiting_nodes", Value::array()}}));
  EXPECT_EQ(checkpoint_state(WorkflowInstance{})["waiting_nodes"], Value::array());

  struct Case {
    std::string name;
    std::string drop_or_key;
    Value value;  // discarded: the key is dropped
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no node_outputs", "-node_outputs", nullptr, "KeyError"},
      {"no status", "-status", nullptr, "KeyError"},
      {"upper-case status", "status", "RUNNING", "ValueError"},
      {"input list", "input", Value::array(), "TypeError"},
      {"node output text", "node_outputs", {{"n", "x"}}, "TypeError"},
      {"visits text", "visits", {{"n", "2"}}, "TypeError"},
      {"waiting null", "waiting_nodes", nullptr, "TypeError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value state = minimal;
    if (c.drop_or_key[0] == '-') {
      state.erase(c.drop_or_key.substr(1));
    } else {
      state[c.drop_or_key] = c.value;
    }
    try {
      instance_from_state(state);
      ADD_FAILURE() << "no error";
    } catch (const host::Exception& e) {
      EXPECT_EQ(e.class_name(), c.error);
    }
  }
  WorkflowInstance bad;
  bad.metadata = {{"waiting_nodes", nullptr}};
  EXPECT_THROW(checkpoint_state(bad), host::TypeError);
}

TEST(WorkflowCheckpointState, RandomInstancesRoundTripThroughJson) {
  std::mt19937 random(7);
  const std::vector<Value> leaves = {
      nullptr, true, 0, -5, 2.5, "t", "\u00e9\u2192", Value::array(), Value::object()};
  auto leaf = [&] { return leaves[random() % leaves.size()]; };
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    WorkflowInstance instance{.workflow_id = "id" + std::to_string(round),
                              .workflow_name = "w",
                              .workflow_version = "v",
                              .status = host::members<WorkflowStatus>()[random() % 10]};
    for (int i = 0; i < static_cast<int>(random() % 4); ++i) {
      const std::string key = "k" + std::to_string(i);
      instance.input[key] = leaf();
      instance.channels[key] = Value::array({leaf(), leaf()});
      instance.output[key] = {{"v", leaf()}};
      instance.visits.insert_or_assign(key, static_cast<std::int64_t>(random() % 9));
    }
    instance.created_at = static_cast<double>(random()) / 7.0;
    instance.metadata = {{"waiting_nodes", Value::array({"n"})}};
    const Value state = checkpoint_state(instance);
    EXPECT_EQ(instance_from_state(Value::parse(state.dump())), instance);
  }
}

TEST(WorkflowInMemoryCheckpoints, SaveLoadListAndDelete) {
  InMemoryCheckpointManager store;
  EXPECT_EQ(async::run(store.load_latest("a")), std::nullopt);
  EXPECT_EQ(async::run(store.load_checkpoint("cp_x")), std::nullopt);
  EXPECT_EQ(async::run(store.delete_checkpoints("a")), 0);
  EXPECT_TRUE(async::run(store.list_checkpoints("a")).empty());

  Value first{{"n", 1}};
  const std::string id1 = async::run(store.save_checkpoint("a", first));
  const std::string id2 = async::run(store.save_checkpoint("a", Value{{"n", 2}}));
  const std::string other = async::run(store.save_checkpoint("b", Value{{"n", 3}}));
  const std::regex form("cp_[0-9a-f]{8}");
  EXPECT_TRUE(std::regex_match(id1, form)) << id1;
  EXPECT_NE(id1, id2);
  first["n"] = 99;  // stores keep their own copy
  EXPECT_EQ(async::run(store.load_checkpoint(id1)), (Value{{"n", 1}}));
  EXPECT_EQ(async::run(store.load_latest("a")), (Value{{"n", 2}}));
  EXPECT_EQ(async::run(store.list_checkpoints("a")), (std::vector<std::string>{id1, id2}));

  EXPECT_EQ(async::run(store.delete_checkpoints("a")), 2);
  EXPECT_EQ(async::run(store.load_checkpoint(id1)), std::nullopt);
  EXPECT_EQ(async::run(store.load_latest("a")), std::nullopt);
  EXPECT_EQ(async::run(store.delete_checkpoints("a")), 0);
  EXPECT_EQ(async::run(store.load_checkpoint(other)), (Value{{"n", 3}}));
  const std::string id3 = async::run(store.save_checkpoint("a", Value{{"n", 4}}));
  EXPECT_EQ(async::run(store.list_checkpoints("a")), (std::vector<std::string>{id3}));

  const std::string none = async::run(store.save_checkpoint("c", nullptr));
  EXPECT_EQ(async::run(store.load_checkpoint(none)), std::nullopt);  // a saved null loads as absent
}

TEST(WorkflowInMemoryCheckpoints, RepeatedIdsAreDrawnAgain) {
  std::vector<std::string> draws = {"cp_1", "cp_1", "cp_1", "cp_2"};
  std::size_t next = 0;
  InMemoryCheckpointManager store([&] { return draws[next++ % draws.size()]; });
  EXPECT_EQ(async::run(store.save_checkpoint("a", Value{{"n", 1}})), "cp_1");
  EXPECT_EQ(async::run(store.save_checkpoint("b", Value{{"n", 2}})), "cp_2");
  EXPECT_EQ(async::run(store.load_checkpoint("cp_1")), (Value{{"n", 1}}));

  InMemoryCheckpointManager stuck([] { return std::string("cp_0"); });
  async::run(stuck.save_checkpoint("a", 1));
  EXPECT_THROW(async::run(stuck.save_checkpoint("a", 2)), host::RuntimeError);
  EXPECT_EQ(async::run(stuck.load_checkpoint("cp_0")), Value(1));
}

}  // namespace
}  // namespace korvel::runtime::workflow
