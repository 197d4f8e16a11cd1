// A runtime built from its parts: the default loops and what they share.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/runtime/agent.hpp"
#include "korvel/runtime/agent/loops/common.hpp"
#include "runtime/agent/tool_fakes.hpp"

namespace korvel::runtime::agent {
namespace {

using test::reply;

class NoCoordinator : public SwarmCoordinator {
 public:
  std::string name() const override { return "swarm"; }
  async::Task<AgentResult> coordinate(std::vector<std::string>, std::string,
                                      AgentContext) override {
    co_return AgentResult{.output = "swarmed", .type = "swarm"};
  }
};

std::vector<std::string> names(const AgentRuntime& runtime) {
  std::vector<std::string> out;
  for (const auto& loop : runtime.all()) out.push_back(loop->name());
  return out;
}

TEST(AgentRuntimeParts, BuildsTheDefaultLoopsAndSwarmOnlyWithACoordinator) {
  EXPECT_EQ(names(AgentRuntime()), (std::vector<std::string>{"chat", "react", "tool"}));
  AgentRuntime with_swarm({.coordinator = std::make_shared<NoCoordinator>()});
  EXPECT_EQ(names(with_swarm), (std::vector<std::string>{"chat", "react", "tool", "swarm"}));
  EXPECT_NE(std::dynamic_pointer_cast<ToolCallingLoop>(with_swarm.get("tool")), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<ReActLoop>(with_swarm.get("react")), nullptr);

  const auto result = async::run(AgentRuntime().execute({.name = "tool", .input = "x"}));
  EXPECT_EQ(result.output, "No LLM provider configured for ToolCallingLoop");
}

TEST(AgentRuntimeParts, LoopsShareTheModelToolsStoreAndGrant) {
  auto model = std::make_shared<test::ScriptedChatModel>();
  auto open = std::make_shared<test::ScriptedTool>("open", "ok");
  auto guarded = std::make_shared<test::ScriptedTool>("guarded", "secret");
  guarded->permissions = {"tool:guarded:run"};
  model->script = {reply(std::nullopt, {{"open", Value::object()}, {"guarded", Value::object()}}),
                   reply("done")};

  AgentRuntime runtime({.provider = model, .tools = {open, guarded}});
  const auto result =
      async::run(runtime.execute({.name = "tool", .input = "go", .conversation_id = "c9"}));

  EXPECT_EQ(result.output, "done");
  ASSERT_EQ(result.calls.size(), 2u);
  EXPECT_EQ(result.calls[0].result, "ok");
  // Without a grant from the host the agent may run only tools that need no permission.
  EXPECT_EQ(result.calls[1].result,
            "Error: permission denied for 'guarded': the agent's grant is missing "
            "['tool:guarded:run']");
  EXPECT_EQ(async::run(runtime.conversation()->get_history("c9")).size(), 2u);

  model->script = {reply(std::nullopt, {{"guarded", Value::object()}}), reply("done")};
  AgentRuntime trusted(
      {.provider = model, .tools = {guarded}, .permissions = loops::DEFAULT_TOOL_PERMISSIONS});
  const auto granted = async::run(trusted.execute({.name = "tool", .input = "go"}));
  ASSERT_EQ(granted.calls.size(), 1u);
  EXPECT_EQ(granted.calls[0].result, "secret");
}

}  // namespace
}  // namespace korvel::runtime::agent
