#include "korvel/runtime/agent/runtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "runtime/agent/chunks.hpp"

namespace korvel::runtime::agent {
namespace {

// A loop that answers with its name, the request's input and the context it was given, after
// `delay_ms` of loop time; it streams the input word by word.
class ScriptedLoop : public AgentLoop {
 public:
  explicit ScriptedLoop(std::string name, double delay_ms = 0.0)
      : name_(std::move(name)), delay_ms_(delay_ms) {}
  std::string name() const override { return name_; }

  async::Task<AgentResult> execute(AgentRequest request, AgentContext context) override {
    if (delay_ms_ > 0) co_await async::sleep(delay_ms_);
    ++runs;
    contexts.push_back(context);
    co_return AgentResult{
        .output = request.input, .name = request.name, .type = name_, .iterations = 1};
  }
  async::Generator<AgentChunk> stream(AgentRequest request, AgentContext) override {
    co_yield AgentChunk{.delta = request.input, .name = name_};
    co_yield AgentChunk{.delta = "", .name = name_, .finish_reason = "stop"};
  }

  int runs = 0;
  std::vector<AgentContext> contexts{};

 private:
  std::string name_;
  double delay_ms_;
};

struct Loops {
  std::shared_ptr<ScriptedLoop> chat = std::make_shared<ScriptedLoop>("chat", 1000.0);
  std::shared_ptr<ScriptedLoop> react = std::make_shared<ScriptedLoop>("react");
  std::shared_ptr<ScriptedLoop> tool = std::make_shared<ScriptedLoop>("tool");
  std::shared_ptr<ScriptedLoop> swarm = std::make_shared<ScriptedLoop>("swarm");

  AgentRuntime runtime(bool with_swarm, AgentRuntimeOptions options = {}) {
    std::vector<std::shared_ptr<AgentLoop>> loops = {chat, react, tool};
    if (with_swarm) loops.push_back(swarm);
    return AgentRuntime(loops, std::move(options));
  }
};

AgentResult run_execute(AgentRuntime& runtime, AgentRequest request) {
  return async::run(runtime.execute(std::move(request)), {.virtual_time = true});
}

TEST(AgentRuntime, DispatchesByNameWithChatFallback) {
  struct Case {
    std::string name;
    double timeout;
    std::string type;
    AgentStatus status;
  };
  const std::vector<Case> cases = {
      {"chat", 5.0, "chat", AgentStatus::COMPLETED},
      {"react", 5.0, "react", AgentStatus::COMPLETED},
      {"tool", 5.0, "tool", AgentStatus::COMPLETED},
      {"swarm", 5.0, "swarm", AgentStatus::COMPLETED},
      {"planner", 5.0, "chat", AgentStatus::COMPLETED},
      {"planner", 0.5, "chat", AgentStatus::TIMEOUT},  // chat takes 1 s of loop time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.timeout));
    Loops loops;
    auto runtime = loops.runtime(true);
    auto result = run_execute(runtime, {.name = c.name, .input = "hi", .timeout = c.timeout});
    EXPECT_EQ(result.name, c.name);
    EXPECT_EQ(result.type, c.type);
    EXPECT_EQ(result.status, c.status);
  }
}

TEST(AgentRuntime, TimeoutCancelsTheLoopAndReportsAResult) {
  Loops loops;
  auto runtime = loops.runtime(false);
  auto result = run_execute(runtime, {.name = "chat", .input = "hi", .timeout = 0.5});
  EXPECT_EQ(result, (AgentResult{.output = "Agent timed out after 0.5s",
                                 .name = "chat",
                                 .type = "chat",
                                 .status = AgentStatus::TIMEOUT,
                                 .metadata = Value{{"timeout", 0.5}}}));
  EXPECT_EQ(loops.chat->runs, 0);  // cancelled before it finished
  result = run_execute(runtime, {.name = "chat", .input = "hi", .timeout = 0.0});
  EXPECT_EQ(result.output, "Agent timed out after 0.0s");
}

TEST(AgentRuntime, MissingSwarmIsRefusedNotReplaced) {
  Loops loops;
  auto runtime = loops.runtime(false);
  const std::string text =
      "agent loop 'swarm' is not available on this runtime: it requires a SwarmCoordinator "
      "(AgentRuntime(coordinator=...)); a DI override that replaces agent.runtime without one "
      "drops this loop. Refusing to answer with a different loop; available: chat, react, tool.";
  auto result = run_execute(runtime, {.name = "swarm", .input = "hi"});
  EXPECT_EQ(result,
            (AgentResult{.output = text,
                         .name = "swarm",
                         .type = "swarm",
                         .status = AgentStatus::ERROR,
                         .metadata = Value{{"missing_loop", "swarm"},
                                           {"available_loops", {"chat", "react", "tool"}}}}));
  EXPECT_EQ(loops.chat->runs, 0);

  auto chunks = async::run(test::drain(runtime.stream({.name = "swarm", .input = "hi"})));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], (AgentChunk{.delta = text,
                                   .name = "swarm",
                                   .finish_reason = "error",
                                   .usage = AgentUsage{},
                                   .cost = 0.0}));
}

TEST(AgentRuntime, StreamPassesChunksOnWithoutTimeout) {
  Loops loops;
  auto runtime = loops.runtime(false);
  auto chunks =
      async::run(test::drain(runtime.stream({.name = "planner", .input = "hi", .timeout = 0.0})));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].delta, "hi");
  EXPECT_EQ(chunks[1].finish_reason, "stop");
}

TEST(AgentRuntime, BuildsTheContextFromTheRequest) {
  Loops loops;
  auto runtime = loops.runtime(false);
  run_execute(runtime,
              {.name = "react", .input = "a", .user_id = "u", .max_iterations = 3, .timeout = 9.0});
  run_execute(runtime, {.name = "react", .input = "b", .conversation_id = ""});
  ASSERT_EQ(loops.react->contexts.size(), 2u);
  EXPECT_EQ(
      loops.react->contexts[0],
      (AgentContext{
          .conversation_id = "default", .user_id = "u", .max_iterations = 3, .timeout = 9.0}));
  EXPECT_EQ(loops.react->contexts[1].conversation_id, "");
}

// Rewrites the input on the way in and tags the output on the way out.
class Rewriter : public middleware::Middleware {
 public:
  async::Task<std::any> process(std::any request, middleware::Handler handler) override {
    auto req = std::any_cast<AgentRequest>(request);
    req.input = "rewritten";
    auto result = std::any_cast<AgentResult>(co_await handler(std::move(req)));
    result.metadata["seen"] = true;
    co_return result;
  }
};

TEST(AgentRuntime, MiddlewareWrapsExecuteOnlyWhenPresent) {
  Loops loops;
  auto pipeline = std::make_shared<middleware::MiddlewarePipeline>();
  auto runtime = loops.runtime(false, {.middleware = pipeline});
  auto plain = run_execute(runtime, {.name = "tool", .input = "x"});
  EXPECT_EQ(plain.output, "x");
  EXPECT_TRUE(plain.metadata.empty());

  pipeline->add(std::make_shared<Rewriter>());
  auto wrapped = run_execute(runtime, {.name = "tool", .input = "x"});
  EXPECT_EQ(wrapped.output, "rewritten");
  EXPECT_EQ(wrapped.metadata, (Value{{"seen", true}}));
}

TEST(AgentRuntime, LookupAndHealth) {
  Loops loops;
  auto with = loops.runtime(true);
  auto without = loops.runtime(false);
  EXPECT_EQ(without.get("swarm"), nullptr);
  EXPECT_EQ(without.get("chat"), loops.chat);
  EXPECT_EQ(with.all(), (std::vector<std::shared_ptr<AgentLoop>>{loops.chat, loops.react,
                                                                 loops.tool, loops.swarm}));
  EXPECT_EQ(with.all("tool"), std::vector<std::shared_ptr<AgentLoop>>{loops.tool});
  EXPECT_TRUE(with.all("nothing").empty());
  EXPECT_TRUE(async::run(with.health_check()));
  EXPECT_NE(with.conversation(), nullptr);
  EXPECT_THROW(AgentRuntime({loops.tool}), ValueError);
}

}  // namespace
}  // namespace korvel::runtime::agent
