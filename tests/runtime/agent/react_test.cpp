#include "korvel/runtime/agent/loops/react.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/runtime/agent/conversation.hpp"
#include "korvel/runtime/agent/loops/react_protocol.hpp"
#include "runtime/agent/chunks.hpp"
#include "runtime/agent/scripted_llm.hpp"
#include "runtime/agent/tool_fakes.hpp"

namespace korvel::runtime::agent::loops {
namespace {

using test::ScriptedTool;

TEST(ReActProtocol, ReadsActionsAndAnswersOnlyAtLineStarts) {
  struct Case {
    std::string label;
    std::string reply;
    bool action_first;
    std::optional<ReActAction> action;
    std::optional<std::string> answer;
  };
  using A = ReActAction;
  const std::vector<Case> cases = {
      {"neither", "just text", false, std::nullopt, std::nullopt},
      {"action without input", "Action: calc", true, A{"calc", ""}, std::nullopt},
      {"input then observation", "Action: calc\nAction Input:\nObservation: 3", true, A{"calc", ""},
       std::nullopt},
      {"input of blanks at the end", "Action: calc\nAction Input:   ", true, A{"calc", ""},
       std::nullopt},
      {"multi-line input up to a thought",
       "Action: calc\nAction Input: {\n  \"x\": 1\n}\n\nThought: wait", true,
       A{"calc", "{\n  \"x\": 1\n}"}, std::nullopt},
      {"two actions", "Action: a\nAction Input: 1\nAction: b\nAction Input: 2", true, A{"a", "1"},
       std::nullopt},
      {"input before action", "Action Input: {}\nAction: calc", true, A{"calc", "{}"},
       std::nullopt},
      {"name ends at a blank", "Action: calc now please", true, A{"calc", ""}, std::nullopt},
      {"name right after the colon", "Action:calc", true, A{"calc", ""}, std::nullopt},
      {"name on the next line", "Action:\ncalc", false, std::nullopt, std::nullopt},
      {"quoted name", "Action: `calc`", false, std::nullopt, std::nullopt},
      {"any script, digits, _ . -", "Action: счёт_2.v-1(x)", true, A{"счёт_2.v-1", ""},
       std::nullopt},
      {"indented markers", " \tAction: calc\n\tFinal Answer: 4", true, A{"calc", ""}, "4"},
      {"markers after other text", "- Action: calc\n1. Final Answer: 4", false, std::nullopt,
       std::nullopt},
      {"wrong case or blank before colon", "action: calc\nFinal Answer : 4", false, std::nullopt,
       std::nullopt},
      {"carriage returns", "Action: calc\r\nAction Input: {}\r\n", true, A{"calc", "{}"},
       std::nullopt},
      {"answer before action", "Final Answer: 4\nAction: calc", false, A{"calc", ""}, "4"},
      {"answer at the very end", "Thought: ok\nFinal Answer:", false, std::nullopt, ""},
      {"answer on the next line", "Final Answer:\n  the answer \r\n", false, std::nullopt,
       "the answer"},
      {"answer up to the next marker", "Final Answer: a\nb\nObservation: c", false, std::nullopt,
       "a\nb"},
      {"answer that starts with a marker", "Final Answer: Action: x", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(action_precedes_final(c.reply), c.action_first);
    EXPECT_EQ(parse_action(c.reply), c.action);
    EXPECT_EQ(parse_final_answer(c.reply), c.answer);
  }
}

TEST(ReActProtocol, CutsBeforeMadeUpObservationsAndCapsWhatItReads) {
  EXPECT_EQ(truncate_before_fabrication("Action: a\nObservation: fake\nFinal Answer: x"),
            "Action: a\n");
  EXPECT_EQ(truncate_before_fabrication("Action: a  \n"), "Action: a  \n");
  // Beyond the cap a reply is not read, and a cut never splits a character.
  EXPECT_EQ(parse_final_answer(std::string(40, 'x') + "\nFinal Answer: 1", 30), std::nullopt);
  EXPECT_EQ(parse_final_answer("Final Answer: ééé", 17), "é");
}

TEST(ReActProtocol, SystemPromptListsInstructionsToolsAndTheProtocol) {
  const std::string protocol =
      "To call a tool, respond with:\nThought: <your reasoning>\nAction: <tool name>\n"
      "Action Input: <JSON object of arguments>\n"
      "You will then receive an Observation with the tool result.\n"
      "When you know the answer, respond with:\nFinal Answer: <your answer>";
  const std::string opening = "You are an agent that can use tools to answer the user.\n";
  EXPECT_EQ(react_system_prompt({}, std::nullopt), opening + protocol);
  EXPECT_EQ(react_system_prompt({}, ""), opening + protocol);
  std::vector<std::shared_ptr<tools::Tool>> tools = {std::make_shared<ScriptedTool>("a", 1),
                                                     std::make_shared<ScriptedTool>("b", 2)};
  EXPECT_EQ(react_system_prompt(tools, "Be brief."),
            opening + "Be brief.\nAvailable tools:\n- a: the a tool\n- b: the b tool\n" + protocol);
}

// A model that answers each `conversation` call with the next scripted reply; "FAIL" raises
// ValueError, "CANCEL" a CancelledError of the model's own.
class Replies : public test::ScriptedLLM {
 public:
  std::vector<std::string> script;

 protected:
  async::Task<std::string> do_conversation(providers::MessageList messages,
                                           providers::ConversationOptions options) override {
    reply = conversations.size() < script.size() ? script[conversations.size()] : "";
    fail_with = reply == "FAIL" ? std::optional<std::string>("model down") : std::nullopt;
    cancels_itself = reply == "CANCEL";
    return ScriptedLLM::do_conversation(std::move(messages), std::move(options));
  }
};

struct ReActFixture {
  std::shared_ptr<Replies> model = std::make_shared<Replies>();
  std::shared_ptr<InMemoryConversationManager> store =
      std::make_shared<InMemoryConversationManager>();
  std::shared_ptr<ScriptedTool> calc = std::make_shared<ScriptedTool>("calc", 42);

  AgentResult run(std::vector<std::string> script, std::int64_t max_iterations = 3) {
    model->script = std::move(script);
    ReActLoop loop(model, {calc}, store, nullptr, {"*"});
    return async::run(loop.execute({.name = "react", .input = "Q"},
                                   {.conversation_id = "c1", .max_iterations = max_iterations}));
  }
  History stored() { return async::run(store->get_history("c1", 0)); }
};

TEST(ReActLoop, RunsToolStepsUntilAnAnswer) {
  struct Case {
    std::string label;
    std::vector<std::string> script;
    std::int64_t max_iterations;
    AgentStatus status;
    std::string output;
    std::int64_t iterations;
    std::size_t calls;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"answer first",
       {"Thought: easy\nFinal Answer: 4"},
       3,
       AgentStatus::COMPLETED,
       "4",
       1,
       0,
       true},
      {"empty answer", {"Final Answer:"}, 3, AgentStatus::COMPLETED, "", 1, 0, true},
      {"plain reply", {"  just this \n"}, 3, AgentStatus::COMPLETED, "just this", 1, 0, true},
      {"tool then answer",
       {"Action: calc\nAction Input: {\"x\": 1}", "Final Answer: 42"},
       3,
       AgentStatus::COMPLETED,
       "42",
       2,
       1,
       true},
      {"turns used up",
       {"Action: calc", "Action: calc "},
       2,
       AgentStatus::MAX_ITERATIONS,
       "Action: calc",
       2,
       2,
       false},
      {"zero limit is one turn",
       {"Action: calc"},
       0,
       AgentStatus::MAX_ITERATIONS,
       "Action: calc",
       1,
       1,
       false},
      {"model fails after tool steps",
       {"Action: calc", "Action: calc", "FAIL"},
       3,
       AgentStatus::ERROR,
       "model down",
       3,
       2,
       false},
      {"model ends with a cancel of its own",
       {"Action: calc", "CANCEL"},
       3,
       AgentStatus::ERROR,
       "CancelledError",
       2,
       1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReActFixture f;
    const auto result = f.run(c.script, c.max_iterations);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.iterations, c.iterations);
    EXPECT_EQ(result.calls.size(), c.calls);
    EXPECT_EQ(result.usage.tool_calls_count, static_cast<std::int64_t>(c.calls));
    EXPECT_EQ(result.type, "react");
    EXPECT_EQ(f.stored().size(), c.stored ? 2u : 0u);
  }
}

TEST(ReActLoop, ToolStepSendsTheEchoAndTheObservation) {
  struct Case {
    std::string reply;
    std::string echoed;
    std::string arguments;  // of the record
    std::string observation;
  };
  const std::vector<Case> cases = {
      {"Thought: t\nAction: calc\nAction Input: {\"x\": 1}\nObservation: made up",
       "Thought: t\nAction: calc\nAction Input: {\"x\": 1}", R"({"x": 1})", "Observation: 42"},
      {"Observation: x\nAction: calc", "Action: calc\nAction Input: ", "{}", "Observation: 42"},
      {"Action: calc\nAction Input: seven", "Action: calc\nAction Input: seven",
       R"({"input": "seven"})", "Observation: 42"},
      {"Action: calc\nAction Input: [1, 2]", "Action: calc\nAction Input: [1, 2]",
       R"({"input": [1, 2]})", "Observation: 42"},
      {"Action: calc\nAction Input: null", "Action: calc\nAction Input: null", R"({"input": null})",
       "Observation: 42"},
      {"Action: nope", "Action: nope", "{}",
       "Observation: Error: tool 'nope' is not in this agent's toolset (offered: ['calc'])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ReActFixture f;
    // A tool runtime makes the loop enforce its toolset.
    ReActLoop loop(f.model, {f.calc}, nullptr, test::runtime_serving({f.calc}), {"*"});
    f.model->script = {c.reply, "Final Answer: done"};
    const auto result =
        async::run(loop.execute({.input = "Q"}, {.conversation_id = "c1"}), {.virtual_time = true});
    ASSERT_EQ(result.calls.size(), 1u);
    EXPECT_EQ(result.calls[0].arguments, c.arguments);
    const auto& second = f.model->conversations.at(1);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[2].role, "assistant");
    EXPECT_EQ(second[2].content, c.echoed);
    EXPECT_EQ(second[3].content, c.observation);
  }
}

TEST(ReActLoop, StreamYieldsOneClosingChunk) {
  ReActFixture f;
  f.model->script = {"Action: calc", "Action: calc"};
  ReActLoop loop(f.model, {f.calc}, nullptr, nullptr, {"*"});
  auto chunks =
      async::run(test::drain(loop.stream({.name = "react", .input = "Q"}, {.max_iterations = 2})));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].finish_reason, "max_iterations");
  EXPECT_EQ(chunks[0].iteration, 2);
  EXPECT_EQ(chunks[0].usage->tool_calls_count, 2);

  ReActLoop without_model;
  chunks = async::run(test::drain(without_model.stream({.input = "Q"}, {})));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].delta, "No LLM provider configured for ReActLoop");
  EXPECT_EQ(chunks[0].finish_reason, "error");
}

}  // namespace
}  // namespace korvel::runtime::agent::loops
