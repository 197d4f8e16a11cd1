#include "korvel/runtime/workflow/nodes/memory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "korvel/core/container/container.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/runtime/runtime.hpp"
#include "korvel/memory/types.hpp"
#include "runtime/workflow/nodes/node_runs.hpp"

namespace korvel::runtime::workflow::nodes {
namespace {

using test::failed;
using test::node_of;
using test::run;

// A container whose memory lives in an SQLite file of the test's own.
class MemoryOnSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvel-memory-node-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    container_.config().load(
        {{"memory", {{"backend", "sqlite"}, {"url", (dir_ / "memory.db").string()}}}});
    runtime_ = container_.get<memory::MemoryRuntime>("memory.runtime");
  }
  void TearDown() override {
    container_.get<memory::backend::MemoryBackend>("memory.backend")->close();
    std::filesystem::remove_all(dir_);
  }

  std::shared_ptr<memory::pipeline::MemoryPipeline> pipeline(const std::string& name) {
    return container_.get<memory::pipeline::MemoryPipeline>("memory.pipelines." + name);
  }

  static WorkflowContext run_in(std::optional<std::string> tenant) {
    return {.input = {{"fact", "likes green tea"}}, .tenant_id = std::move(tenant)};
  }

  // The hits of a search node, as {id: content}.
  static Value hits(const NodeOutput& out) {
    EXPECT_TRUE(out.success) << out.error.value_or("");
    Value found = Value::object();
    for (const Value& hit : out.output["results"])
      found[hit["id"].get<std::string>()] = hit["content"];
    EXPECT_EQ(out.output["count"], found.size());
    return found;
  }

  std::filesystem::path dir_;
  core::Container container_;
  std::shared_ptr<memory::MemoryRuntime> runtime_;
};

TEST_F(MemoryOnSqlite, StoresAndSearchesInTheRunsTenantThroughTheFacade) {
  // The pipelines are given too, but the facade serves both operations.
  MemoryNode node(pipeline("store"), pipeline("search"), {.memory = runtime_});
  const NodeDefinition store =
      node_of("memory", {{"content", "$input.fact"}, {"memory_type", "preference"}});
  const NodeOutput in_default = run(node, store, run_in(std::nullopt));
  const NodeOutput in_acme = run(node, store, run_in("acme"));
  const NodeOutput named =
      run(node, node_of("memory", {{"content", 42}, {"tenant", "beta"}}), run_in("acme"));
  for (const NodeOutput* out : {&in_default, &in_acme, &named}) {
    EXPECT_TRUE(out->success) << out->error.value_or("");
    EXPECT_EQ(out->output["stored"], true);
    EXPECT_EQ(out->output["id"].get<std::string>().size(), 36u);
  }
  EXPECT_NE(in_default.output["id"], in_acme.output["id"]);

  const memory::backend::RecordRef kept =
      async::run(runtime_->get(in_acme.output["id"].get<std::string>(), "acme"));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->content, "likes green tea");
  EXPECT_EQ(kept->memory_type, memory::MemoryType::PREFERENCE);
  EXPECT_EQ(kept->version, 1);
  EXPECT_TRUE(kept->created_at.is_aware());
  EXPECT_EQ(kept->created_at, kept->updated_at);
  EXPECT_EQ(async::run(runtime_->get(in_acme.output["id"].get<std::string>(), "default")), nullptr);

  const NodeDefinition search = node_of("memory", {{"query", "tea"}});
  EXPECT_EQ(hits(run(node, search, run_in(std::nullopt))),
            (Value{{in_default.output["id"].get<std::string>(), "likes green tea"}}));
  EXPECT_EQ(hits(run(node, search, run_in("acme"))),
            (Value{{in_acme.output["id"].get<std::string>(), "likes green tea"}}));
  EXPECT_EQ(
      hits(run(node, node_of("memory", {{"query", "42"}, {"tenant", "beta"}}), run_in("acme"))),
      (Value{{named.output["id"].get<std::string>(), "42"}}));
  EXPECT_EQ(hits(run(node, node_of("memory", {{"query", "tea"}, {"limit", 0}}), run_in("acme"))),
            Value::object());
}

TEST_F(MemoryOnSqlite, WithoutTheFacadeThePipelinesServe) {
  MemoryNode node(pipeline("store"), pipeline("search"));
  const NodeOutput stored =
      run(node, node_of("memory", {{"content", "$input.fact"}}), run_in("acme"));
  ASSERT_TRUE(stored.success) << stored.error.value_or("");
  EXPECT_EQ(hits(run(node,
                     node_of("memory",
                             {{"operation", "search"}, {"query", "tea"}, {"content", "ignored"}}),
                     run_in("acme"))),
            (Value{{stored.output["id"].get<std::string>(), "likes green tea"}}));
  // The store pipeline refuses an empty record; the node keeps the id it drew.
  const NodeOutput refused = run(node, node_of("memory", {{"content", ""}}), run_in("acme"));
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error, "record.content is required");
  EXPECT_EQ(refused.output["stored"], false);
  EXPECT_EQ(refused.output["id"].get<std::string>().size(), 36u);
  const NodeOutput no_tenant =
      run(node, node_of("memory", {{"content", "x"}, {"tenant", nullptr}}), run_in("acme"));
  EXPECT_EQ(no_tenant.error, "record.tenant is required");
}

TEST_F(MemoryOnSqlite, ForeseenFailures) {
  MemoryNode node({}, {}, {.memory = runtime_});
  MemoryNode store_only(pipeline("store"));
  MemoryNode nothing;
  const std::string undetermined =
      "cannot determine memory operation: set config['operation'] to 'store' or 'search'";
  struct Case {
    MemoryNode* executor;
    Value config;
    std::string error;
  };
  const Case cases[] = {
      {&node, Value::object(), undetermined},
      {&node, {{"content", "a"}, {"query", "b"}}, undetermined},
      {&node, {{"operation", "Store"}, {"content", "a"}}, "unknown memory operation: 'Store'"},
      {&node, {{"operation", nullptr}}, "unknown memory operation: None"},
      {&node, {{"operation", "store"}}, "missing 'content' in config"},
      {&node, {{"operation", "search"}}, "missing 'query' in config"},
      {&node, {{"content", "$input.city"}}, "unresolved '$' reference in config: 'city'"},
      {&node, {{"query", "$input.city"}}, "unresolved '$' reference in config: 'city'"},
      {&node,
       {{"content", "a"}, {"memory_type", "FACT"}},
       "invalid memory_type: 'FACT' is not a valid MemoryType"},
      {&node,
       {{"content", "a"}, {"memory_type", 3}},
       "invalid memory_type: 3 is not a valid MemoryType"},
      {&nothing, {{"content", "a"}}, "no store pipeline configured"},
      {&store_only, {{"query", "a"}}, "no search pipeline configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.dump());
    EXPECT_EQ(run(*c.executor, node_of("memory", c.config)), failed("n", c.error));
  }
  const std::pair<Value, bool> validations[] = {
      {{{"content", "a"}}, true},        {{{"query", "a"}}, true},
      {{{"operation", "store"}}, true},  {{{"operation", "search"}, {"content", "a"}}, true},
      {Value::object(), false},          {{{"content", "a"}, {"query", "b"}}, false},
      {{{"operation", "Store"}}, false}, {{{"operation", "delete"}, {"content", "a"}}, false},
  };
  for (const auto& [config, expected] : validations) {
    SCOPED_TRACE(config.dump());
    EXPECT_EQ(test::valid(nothing, node_of("memory", config)), expected);
  }
}

}  // namespace
}  // namespace korvel::runtime::workflow::nodes
