#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/core/container/workflow_builder.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"

namespace korvel::core {
namespace {

namespace fs = std::filesystem;
using runtime::workflow::WorkflowDefinition;
using runtime::workflow::WorkflowResult;
using runtime::workflow::WorkflowRuntime;
using runtime::workflow::WorkflowStatus;

// Runs a one-node workflow that waits for an approval and answers its run id.
std::string run_waiting(WorkflowRuntime& runtime) {
  return async::run([](WorkflowRuntime& r) -> async::Task<std::string> {
    co_await r.register_workflow(std::make_shared<WorkflowDefinition>(WorkflowDefinition::from_dict(
        {{"name", "approve"},
         {"nodes", Value::array({{{"name", "ask"}, {"node_type", "human_approval"}}})},
         {"edges", Value::array()}})));
    const WorkflowResult result = co_await r.execute({.workflow_name = "approve"});
    EXPECT_EQ(result.status, WorkflowStatus::WAITING);
    co_return result.metadata["workflow_id"].get<std::string>();
  }(runtime));
}

bool stored_in(const fs::path& path, const std::string& id) {
  runtime::workflow::SQLiteCheckpointManager store(path.string());
  return async::run(store.load_latest(id)).has_value();
}

// A temporary working directory for the test's lifetime.
struct InTempDirectory {
  fs::path previous = fs::current_path();
  fs::path dir = fs::temp_directory_path() / ("korvel_wfc_" + host::uuid4_hex());
  InTempDirectory() {
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  ~InTempDirectory() {
    fs::current_path(previous);
    fs::remove_all(dir);
  }
};

TEST(ContainerWorkflow, TheSectionChoosesTheCheckpointStore) {
  const InTempDirectory cwd;
  {
    // Without a section, or with an empty or "memory" backend: nothing on disk.
    for (const Value& section : {Value(), Value{{"checkpoint", {{"backend", ""}}}},
                                 Value{{"checkpoint", {{"backend", "memory"}}}}}) {
      SCOPED_TRACE(section.dump());
      Container container;
      container.providers().config->load(Value{{"workflow", section}});
      auto runtime = container.get<WorkflowRuntime>("workflow_runtime");
      EXPECT_EQ(container.get<WorkflowRuntime>("workflow_runtime"), runtime);
      run_waiting(*runtime);
      EXPECT_FALSE(fs::exists("workflow_checkpoints.db"));
    }
  }
  Container sqlite;
  sqlite.providers().config->load(Value{{"workflow", {{"checkpoint", {{"backend", "sqlite"}}}}}});
  const std::string id = run_waiting(*sqlite.get<WorkflowRuntime>("workflow_runtime"));
  EXPECT_TRUE(stored_in("workflow_checkpoints.db", id));

  Container named;
  named.providers().config->load(
      Value{{"workflow", {{"checkpoint", {{"backend", "sqlite"}, {"path", "runs.db"}}}}}});
  EXPECT_TRUE(stored_in("runs.db", run_waiting(*named.get<WorkflowRuntime>("workflow_runtime"))));
}

TEST(ContainerWorkflow, AnUnknownBackendIsRefused) {
  try {
    create_workflow_runtime({}, Value{{"checkpoint", {{"backend", "redis"}}}});
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "Unknown workflow checkpoint backend 'redis' (expected 'sqlite' or 'memory')");
  }
  Container container;
  container.providers().config->load(Value{{"workflow", {{"checkpoint", {{"backend", 1}}}}}});
  EXPECT_THROW(container.get<WorkflowRuntime>("workflow_runtime"), ValueError);
}

TEST(ContainerWorkflow, TheRuntimeRunsOnTheContainersServices) {
  Container container;
  auto runtime = container.get<WorkflowRuntime>("workflow_runtime");
  // The agent node runs the container's agent runtime (not "no agent runtime configured"), which
  // has no model provider and so answers with an error status.
  auto error = async::run([](WorkflowRuntime& r) -> async::Task<std::string> {
    co_await r.register_workflow(std::make_shared<WorkflowDefinition>(WorkflowDefinition::from_dict(
        {{"name", "ask"},
         {"nodes",
          Value::array({{{"name", "a"}, {"node_type", "agent"}, {"config", {{"input", "hi"}}}}})},
         {"edges", Value::array()}})));
    std::string seen;
    auto keep = [](std::string* seen, runtime::workflow::WorkflowChunk chunk) -> async::Task<void> {
      if (chunk.event_type == "node.failed") *seen = chunk.error.value_or("");
      co_return;
    };
    co_await r.execute({.workflow_name = "ask"},
                       {.on_event = [&](const runtime::workflow::WorkflowChunk& chunk) {
                         return keep(&seen, chunk);
                       }});
    co_return seen;
  }(*runtime));
  EXPECT_EQ(error.rfind("agent status: ", 0), 0u) << error;
}

}  // namespace
}  // namespace korvel::core
