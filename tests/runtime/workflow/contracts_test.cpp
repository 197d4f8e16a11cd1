#include "korvel/runtime/workflow/contracts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::workflow {
namespace {

TEST(WorkflowDefinitionMap, MinimalMapsTakeTheirDefaults) {
  const auto definition = WorkflowDefinition::from_dict(Value{{"name", "etl"}});
  WorkflowDefinition expected{.name = "etl", .version = "1.0.0", .description = ""};
  EXPECT_EQ(definition, expected);
  EXPECT_TRUE(definition.input_schema.is_null());
  EXPECT_FALSE(definition.category || definition.max_concurrency || definition.max_total_visits);
  EXPECT_TRUE(definition.enabled);

  const auto node = NodeDefinition::from_dict(Value{{"name", "a"}, {"node_type", "tool"}});
  EXPECT_EQ(node, (NodeDefinition{.name = "a", .node_type = "tool"}));
  EXPECT_EQ(node.max_visits, 1);
  EXPECT_TRUE(node.timeout.is_null() && node.retry_policy.is_null() && node.compensation.is_null());

  const auto edge = EdgeDefinition::from_dict(Value{{"source", "a"}, {"target", "b"}});
  EXPECT_EQ(edge.edge_type, "success");
  EXPECT_FALSE(edge.condition);
}

TEST(WorkflowDefinitionMap, ReaderKeepsPresentKeysAndEmptiesNullContainers) {
  const auto node = NodeDefinition::from_dict(Value{{"name", "a"},
                                                    {"node_type", "tool"},
                                                    {"config", nullptr},
                                                    {"metadata", Value::object()},
                                                    {"dependencies", nullptr},
                                                    {"timeout", 5},
                                                    {"max_visits", 3},
                                                    {"unknown", 1}});
  EXPECT_EQ(node.config, Value::object());
  EXPECT_EQ(node.metadata, Value::object());
  EXPECT_TRUE(node.dependencies.empty());
  EXPECT_EQ(node.max_visits, 3);
  EXPECT_EQ(node.to_dict()["timeout"].dump(), "5");  // written back as configured
  EXPECT_FALSE(node.to_dict().contains("unknown"));

  const auto definition = WorkflowDefinition::from_dict(
      Value{{"name", "w"}, {"enabled", false}, {"nodes", Value::array()}, {"extra", {{"x", 1}}}});
  EXPECT_FALSE(definition.enabled);
  EXPECT_TRUE(definition.nodes.empty());
  EXPECT_FALSE(definition.to_dict().contains("extra"));
}

TEST(WorkflowDefinitionMap, WritesEveryKeyInFieldOrder) {
  WorkflowDefinition definition{.name = "w", .version = "2", .description = "d"};
  definition.nodes = {{.name = "a", .node_type = "tool"}, {.name = "b", .node_type = "agent"}};
  definition.edges = {{.source = "a", .target = "b"}};
  const Value map = definition.to_dict();
  std::vector<std::string> keys;
  for (const auto& [key, unused] : map.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "description", "nodes", "edges",
                                            "input_schema", "output_schema", "variables", "tags",
                                            "category", "enabled", "max_concurrency", "channels",
                                            "channel_defaults", "max_total_visits", "metadata"}));
  ASSERT_EQ(map["nodes"].size(), 2u);
  EXPECT_EQ(map["nodes"][0].size(), 9u);
  ASSERT_EQ(map["edges"].size(), 1u);
  EXPECT_EQ(map["edges"][0].size(), 6u);
  EXPECT_TRUE(map["category"].is_null());
  EXPECT_TRUE(map["nodes"][0]["timeout"].is_null());
  EXPECT_TRUE(map["edges"][0]["condition"].is_null());
}

TEST(WorkflowDefinitionMap, RoundTripsAFullDefinition) {
  WorkflowDefinition definition{.name = "w", .version = "1", .description = "d"};
  definition.nodes = {{.name = "a",
                       .node_type = "tool",
                       .config = {{"writes", {{"log", "x"}}}},
                       .timeout = 2.5,
                       .retry_policy = {{"max_retries", 2}},
                       .compensation = {{"undo", true}},
                       .max_visits = 4,
                       .metadata = {{"k", "é"}}}};
  definition.edges = {
      {.source = "a", .target = "a", .edge_type = "condition", .condition = "n != 3"}};
  definition.input_schema = {{"type", "object"}};
  definition.variables = {{"v", Value::array({1, 2.0})}};
  definition.tags = {"t1", "t2"};
  definition.category = "c";
  definition.enabled = false;
  definition.max_concurrency = 2;
  definition.channels.insert_or_assign("log", "append");
  definition.channel_defaults = {{"log", Value::array()}};
  definition.max_total_visits = 10;
  EXPECT_EQ(WorkflowDefinition::from_dict(definition.to_dict()), definition);
  EXPECT_EQ(WorkflowDefinition::from_dict(definition.to_dict()).to_dict(), definition.to_dict());
}

TEST(WorkflowDefinitionMap, RandomDefinitionsRoundTrip) {
  std::mt19937 random(11);
  const std::vector<Value> leaves = {
      nullptr, false, 7, -1.5, "t", "\u00e9", Value::array({1}), Value{{"k", Value::array()}}};
  auto leaf = [&] { return leaves[random() % leaves.size()]; };
  auto text = [&] { return "n" + std::to_string(random() % 5); };
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    WorkflowDefinition definition{.name = text(), .version = text(), .description = text()};
    for (int i = 0; i < static_cast<int>(random() % 4); ++i) {
      NodeDefinition node{.name = text(), .node_type = text()};
      node.config[text()] = leaf();
      if (random() % 2) node.timeout = random() % 2 ? Value(3) : Value(0.5);
      if (random() % 2) node.retry_policy = Value{{"max_retries", 1}};
      node.max_visits = static_cast<std::int64_t>(random() % 4);
      definition.nodes.push_back(std::move(node));
      EdgeDefinition edge{.source = text(), .target = text()};
      if (random() % 2) edge.condition = text() + " == x";
      edge.metadata[text()] = leaf();
      definition.edges.push_back(std::move(edge));
    }
    if (random() % 2) definition.category = text();
    if (random() % 2) definition.max_total_visits = 9;
    definition.channels.insert_or_assign(text(), "append");
    definition.channel_defaults[text()] = leaf();
    definition.tags.push_back(text());
    const Value map = definition.to_dict();
    EXPECT_EQ(WorkflowDefinition::from_dict(Value::parse(map.dump())), definition);
  }
}

TEST(WorkflowDefinitionMap, RefusesMissingKeysAndWrongKinds) {
  struct Case {
    std::string name;
    Value data;
    std::string error;  // "KeyError: 'x'" or "TypeError: message"
  };
  const Value node_ok = {{"name", "a"}, {"node_type", "tool"}};
  const std::vector<Case> cases = {
      {"name before faulty nodes", {{"nodes", Value::array({1})}}, "KeyError: 'name'"},
      {"second node lacks node_type",
       {{"name", "w"}, {"nodes", Value::array({node_ok, {{"name", "b"}}})}},
       "KeyError: 'node_type'"},
      {"edge lacks target",
       {{"name", "w"}, {"edges", Value::array({{{"source", "a"}}})}},
       "KeyError: 'target'"},
      {"nodes null",
       {{"name", "w"}, {"nodes", nullptr}},
       "TypeError: WorkflowDefinition.nodes: expected list, got NoneType"},
      {"edges number",
       {{"name", "w"}, {"edges", 3}},
       "TypeError: WorkflowDefinition.edges: expected list, got int"},
      {"node not a map",
       {{"name", "w"}, {"nodes", Value::array({node_ok, "b"})}},
       "TypeError: WorkflowDefinition.nodes[1]: expected dict, got str"},
      {"max_visits text",
       {{"name", "w"},
        {"nodes", Value::array({{{"name", "a"}, {"node_type", "t"}, {"max_visits", "3"}}})}},
       "TypeError: NodeDefinition.max_visits: expected int, got str"},
      {"max_visits null",
       {{"name", "w"},
        {"nodes", Value::array({{{"name", "a"}, {"node_type", "t"}, {"max_visits", nullptr}}})}},
       "TypeError: NodeDefinition.max_visits: expected int, got NoneType"},
      {"max_visits float",
       {{"name", "w"},
        {"nodes", Value::array({{{"name", "a"}, {"node_type", "t"}, {"max_visits", 1.0}}})}},
       "TypeError: NodeDefinition.max_visits: expected int, got float"},
      {"timeout text",
       {{"name", "w"},
        {"nodes", Value::array({{{"name", "a"}, {"node_type", "t"}, {"timeout", "5"}}})}},
       "TypeError: NodeDefinition.timeout: expected float, got str"},
      {"dependency not text",
       {{"name", "w"},
        {"nodes",
         Value::array(
             {{{"name", "a"}, {"node_type", "t"}, {"dependencies", Value::array({"x", 2})}}})}},
       "TypeError: NodeDefinition.dependencies[1]: expected str, got int"},
      {"config list",
       {{"name", "w"},
        {"nodes",
         Value::array({{{"name", "a"}, {"node_type", "t"}, {"config", Value::array({1})}}})}},
       "TypeError: NodeDefinition.config: expected dict, got list"},
      {"condition number",
       {{"name", "w"},
        {"edges", Value::array({{{"source", "a"}, {"target", "b"}, {"condition", 1}}})}},
       "TypeError: EdgeDefinition.condition: expected str, got int"},
      {"version null",
       {{"name", "w"}, {"version", nullptr}},
       "TypeError: WorkflowDefinition.version: expected str, got NoneType"},
      {"enabled text",
       {{"name", "w"}, {"enabled", "no"}},
       "TypeError: WorkflowDefinition.enabled: expected bool, got str"},
      {"reducer name not text",
       {{"name", "w"}, {"channels", {{"log", 1}}}},
       "TypeError: WorkflowDefinition.channels['log']: expected str, got int"},
      {"name not text", {{"name", 1}}, "TypeError: WorkflowDefinition.name: expected str, got int"},
      {"not a map", Value::array(), "TypeError: WorkflowDefinition: expected dict, got list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      WorkflowDefinition::from_dict(c.data);
      ADD_FAILURE() << "no error";
    } catch (const host::KeyError& e) {
      EXPECT_EQ("KeyError: " + std::string(e.what()), c.error);
    } catch (const host::TypeError& e) {
      EXPECT_EQ("TypeError: " + std::string(e.what()), c.error);
    }
  }
}

TEST(WorkflowDefinitionMap, EmptyOrZeroConditionsReadAsNone) {
  for (const Value& condition :
       {Value(false), Value(0), Value(0.0), Value::array(), Value::object(), Value(nullptr)}) {
    SCOPED_TRACE(condition.dump());
    EXPECT_FALSE(
        EdgeDefinition::from_dict(Value{{"source", "a"}, {"target", "b"}, {"condition", condition}})
            .condition);
  }
  EXPECT_EQ(EdgeDefinition::from_dict(Value{{"source", "a"}, {"target", "b"}, {"condition", ""}})
                .condition,
            "");
}

TEST(WorkflowStatuses, ConvertByValueAndByMemberName) {
  std::vector<std::string> workflow, node;
  for (auto status : host::members<WorkflowStatus>()) workflow.push_back(to_string(status));
  for (auto status : host::members<NodeStatus>()) node.push_back(to_string(status));
  EXPECT_EQ(workflow, (std::vector<std::string>{"created", "queued", "running", "waiting", "paused",
                                                "checkpointed", "completed", "failed", "cancelled",
                                                "archived"}));
  EXPECT_EQ(node, (std::vector<std::string>{"pending", "running", "completed", "failed", "skipped",
                                            "waiting", "retrying"}));
  EXPECT_EQ(parse<WorkflowStatus>("checkpointed"), WorkflowStatus::CHECKPOINTED);
  EXPECT_THROW(parse<WorkflowStatus>("Running"), host::ValueError);
  EXPECT_THROW(parse<WorkflowStatus>("RUNNING"), host::ValueError);
  EXPECT_EQ(host::parse_name<NodeStatus>("RETRYING"), NodeStatus::RETRYING);
  EXPECT_THROW(host::parse_name<NodeStatus>("retrying"), host::KeyError);
}

TEST(WorkflowRunRecords, DefaultsAndEquality) {
  const WorkflowRequest request{.workflow_name = "w"};
  EXPECT_EQ(request.timeout, 600.0);
  EXPECT_EQ(request.checkpoint_interval, 30.0);
  EXPECT_EQ(request.input, Value::object());
  EXPECT_TRUE(request.metadata.is_null());
  EXPECT_FALSE(request.workflow_version || request.user_id);

  EXPECT_EQ((WorkflowError{.code = "C", .message = "m"}),
            (WorkflowError{.code = "C", .message = "m"}));
  EXPECT_NE((WorkflowError{.code = "C", .message = "m"}),
            (WorkflowError{.code = "C", .message = "m", .node_name = "n"}));

  NodeState state{.node_name = "a", .status = NodeStatus::COMPLETED};
  state.output = NodeOutput{.node_name = "a", .success = true, .output = {{"x", 1}, {"y", 2}}};
  NodeState reordered = state;
  reordered.output->output = {{"y", 2}, {"x", 1}};
  EXPECT_EQ(state, reordered);  // maps compare without regard to key order
}

}  // namespace
}  // namespace korvel::runtime::workflow
