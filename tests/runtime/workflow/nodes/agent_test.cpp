#include "korvel/runtime/workflow/nodes/agent.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/agent/runtime.hpp"
#include "runtime/workflow/nodes/chat_peer.hpp"
#include "runtime/workflow/nodes/node_runs.hpp"

namespace korvel::runtime::workflow::nodes {
namespace {

using test::failed;
using test::node_of;
using test::run;

struct AgentOverHttp {
  test::ChatPeer chat;
  std::shared_ptr<agent::AgentRuntime> agents =
      std::make_shared<agent::AgentRuntime>(agent::AgentRuntimeOptions{.provider = chat.provider});
  AgentNode node{agents};
};

TEST(WorkflowAgentNode, RunsTheChatLoopWithTheResolvedInputAsText) {
  struct Case {
    Value input;
    std::string sent;
  };
  const Case cases[] = {{"What is korvel?", "What is korvel?"},
                        {42, "42"},
                        {{"a", "b"}, "['a', 'b']"},
                        {nullptr, "None"},
                        {3.0, "3.0"}};
  AgentOverHttp agent;
  const WorkflowContext context{.input = {{"question", "What is korvel?"}}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sent);
    agent.chat.answer("answer " + std::to_string(i));
    // "agent" names no loop of the runtime here: its chat loop runs.
    const Value input =
        cases[i].input == "What is korvel?" ? Value("$input.question") : cases[i].input;
    const NodeOutput out =
        run(agent.node, node_of("agent", {{"input", input}, {"agent", "$var.loop"}}), context);
    EXPECT_EQ(out, (NodeOutput{.node_name = "n",
                               .success = true,
                               .output = {{"output", "answer " + std::to_string(i)},
                                          {"status", "completed"},
                                          {"iterations", 1}}}));
    EXPECT_EQ(agent.chat.sent(i)["messages"].back()["content"], cases[i].sent);
  }
}

TEST(WorkflowAgentNode, AnAgentThatDidNotCompleteFailsWithItsStatusAndOutput) {
  AgentOverHttp agent;
  // No swarm coordinator: the runtime answers an error result of its own.
  const NodeOutput out = run(agent.node, node_of("agent", {{"input", "x"}, {"agent", "swarm"}}));
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.error, "agent status: error");
  EXPECT_EQ(out.output["status"], "error");
  EXPECT_FALSE(out.output["output"].get<std::string>().empty());
  EXPECT_TRUE(agent.chat.peer.requests().empty());
}

TEST(WorkflowAgentNode, ForeseenFailuresAndSettingsOfTheWrongKind) {
  AgentOverHttp agent;
  AgentNode without;
  EXPECT_EQ(run(without, node_of("agent", Value::object())),
            failed("n", "no agent runtime configured"));
  EXPECT_EQ(run(agent.node, node_of("agent", Value::object())),
            failed("n", "missing 'input' in config"));
  EXPECT_EQ(run(agent.node, node_of("agent", {{"input", "$input.city"}})),
            failed("n", "unresolved '$' reference in config: 'city'"));
  EXPECT_THROW(run(agent.node, node_of("agent", {{"input", "x"}, {"max_iterations", "ten"}})),
               host::TypeError);
  EXPECT_THROW(run(agent.node, node_of("agent", {{"input", "x"}, {"agent", 7}})), host::TypeError);
  for (const Value& input : {Value(""), Value(0), Value(false), Value::array(), Value()}) {
    EXPECT_FALSE(test::valid(agent.node, node_of("agent", {{"input", input}}))) << input;
  }
  EXPECT_TRUE(test::valid(without, node_of("agent", {{"input", "$input.city"}})));
  EXPECT_TRUE(agent.chat.peer.requests().empty());
}

}  // namespace
}  // namespace korvel::runtime::workflow::nodes
