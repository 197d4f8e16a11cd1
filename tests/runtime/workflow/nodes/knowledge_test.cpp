#include "korvel/runtime/workflow/nodes/knowledge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/runtime/runtime.hpp"
#include "runtime/knowledge/in_memory_storage.hpp"
#include "runtime/workflow/nodes/node_runs.hpp"
#include "support/scripted_embedder.hpp"

namespace korvel::runtime::workflow::nodes {
namespace {

using test::failed;
using test::node_of;
using test::run;

std::shared_ptr<knowledge::KnowledgeRuntime> knowledge_runtime() {
  auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
  embedder->vector_for = [](const std::string& text) -> std::vector<double> {
    if (text.find("tea") != std::string::npos) return {1.0, 0.1};
    return {0.1, 1.0};
  };
  return std::make_shared<knowledge::KnowledgeRuntime>(knowledge::KnowledgeRuntimeOptions{
      .storage_registry = knowledge::test::in_memory_storage(), .embedder = embedder});
}

// The run's tenant is not the namespace the node reads and writes.
const WorkflowContext kContext{
    .input = {{"text", "Green tea is a drink."}, {"q", "tea"}, {"n", 42}}, .tenant_id = "acme"};

TEST(WorkflowKnowledgeNode, IngestsThenFindsInTheDefaultNamespace) {
  auto knowledge = knowledge_runtime();
  KnowledgeNode node(knowledge);
  EXPECT_EQ(run(node, node_of("knowledge", {{"query", "$input.q"}}), kContext),
            (NodeOutput{.node_name = "n",
                        .success = true,
                        .output = {{"chunks", Value::array()}, {"count", 0}}}));

  const Value documents{{{"id", "d1"}, {"content", "$input.text"}}};
  const NodeOutput ingested = run(
      node,
      node_of("knowledge",
              {{"operation", "ingest"}, {"documents", documents}, {"source_id", "$input.literal"}}),
      kContext);
  EXPECT_EQ(ingested,
            (NodeOutput{.node_name = "n",
                        .success = true,
                        .output = {{"source_id", "$input.literal"}, {"chunks_created", 1}}}));
  const auto source = knowledge->get_source("$input.literal");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->title, "");

  const NodeOutput found = run(
      node,
      node_of("knowledge", {{"query", "$input.q"}, {"strategy", "keyword"}, {"max_results", 3}}),
      kContext);
  ASSERT_TRUE(found.success) << found.error.value_or("");
  ASSERT_EQ(found.output["count"], 1);
  const Value& chunk = found.output["chunks"][0];
  EXPECT_EQ(chunk.size(), 3u);
  EXPECT_EQ(chunk["content"], "Green tea is a drink.");
  EXPECT_TRUE(chunk["id"].is_string());
  EXPECT_TRUE(chunk["score"].is_number_float());
  // A non-text query is searched as its text form.
  EXPECT_TRUE(run(node, node_of("knowledge", {{"query", "$input.n"}}), kContext).success);
}

TEST(WorkflowKnowledgeNode, ErrorsOfTheRuntimeBecomeFailedOutputs) {
  KnowledgeNode node(knowledge_runtime());
  const NodeOutput unknown_strategy =
      run(node, node_of("knowledge", {{"query", "tea"}, {"strategy", "no-such-strategy"}}));
  EXPECT_FALSE(unknown_strategy.success);
  EXPECT_EQ(unknown_strategy.error->rfind("Search failed: ", 0), 0u) << *unknown_strategy.error;
  const NodeOutput unloadable =
      run(node, node_of("knowledge", {{"operation", "ingest"},
                                      {"documents", {{{"path", "/no/such/file.txt"}}}},
                                      {"source_id", "s"}}));
  EXPECT_FALSE(unloadable.success);
  EXPECT_EQ(unloadable.error->rfind("Ingest failed: ", 0), 0u) << *unloadable.error;
  const NodeOutput not_a_list =
      run(node,
          node_of("knowledge", {{"operation", "ingest"}, {"documents", "x"}, {"source_id", "s"}}));
  EXPECT_EQ(not_a_list, failed("n", "documents must be a list, not str"));
  EXPECT_THROW(run(node, node_of("knowledge", {{"query", "tea"}, {"max_results", "3"}})),
               host::TypeError);
}

TEST(WorkflowKnowledgeNode, ForeseenFailuresAndValidation) {
  KnowledgeNode without;
  KnowledgeNode node(knowledge_runtime());
  struct Case {
    KnowledgeNode* executor;
    Value config;
    std::string error;
  };
  const Case cases[] = {
      {&without, {{"operation", "bogus"}}, "no knowledge runtime configured"},
      {&node, {{"operation", "Search"}}, "unknown knowledge operation: 'Search'"},
      {&node, {{"operation", nullptr}}, "unknown knowledge operation: None"},
      {&node, {{"operation", 2}}, "unknown knowledge operation: 2"},
      {&node, Value::object(), "missing 'query' in config"},
      {&node, {{"operation", "ingest"}}, "missing 'documents' in config"},
      {&node,
       {{"operation", "ingest"}, {"documents", Value::array()}},
       "missing 'source_id' in config"},
      {&node, {{"query", "$input.city"}}, "unresolved '$' reference in config: 'city'"},
      {&node,
       {{"operation", "ingest"}, {"documents", {"$input.city"}}, {"source_id", "s"}},
       "unresolved '$' reference in config: 'city'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.dump());
    EXPECT_EQ(run(*c.executor, node_of("knowledge", c.config)), failed("n", c.error));
  }
  const std::pair<Value, bool> validations[] = {
      {{{"query", "q"}}, true},
      {{{"query", ""}}, false},
      {{{"operation", "search"}}, false},
      {{{"operation", "ingest"}, {"documents", {1}}, {"source_id", "s"}}, true},
      {{{"operation", "ingest"}, {"documents", {1}}}, false},
      {{{"operation", "ingest"}, {"documents", Value::array()}, {"source_id", "s"}}, false},
      {{{"operation", "Search"}, {"query", "q"}}, false},
      {{{"operation", nullptr}, {"query", "q"}}, false},
  };
  for (const auto& [config, expected] : validations) {
    SCOPED_TRACE(config.dump());
    EXPECT_EQ(test::valid(without, node_of("knowledge", config)), expected);
  }
}

}  // namespace
}  // namespace korvel::runtime::workflow::nodes
