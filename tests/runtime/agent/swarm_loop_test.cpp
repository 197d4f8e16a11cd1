#include "korvel/runtime/agent/loops/swarm.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/regex.hpp"
#include "runtime/agent/chunks.hpp"

namespace korvel::runtime::agent::loops {
namespace {

class RecordingCoordinator : public SwarmCoordinator {
 public:
  std::string name() const override { return "swarm"; }
  async::Task<AgentResult> coordinate(std::vector<std::string> agents, std::string task,
                                      AgentContext context) override {
    calls.push_back({agents, task, context});
    co_return AgentResult{.output = "done by " + std::to_string(agents.size()),
                          .name = "swarm",
                          .type = "swarm",
                          .iterations = 2,
                          .cost = 1.5};
  }
  struct Call {
    std::vector<std::string> agents;
    std::string task;
    AgentContext context;
  };
  std::vector<Call> calls{};
};

TEST(SwarmLoop, ParticipantsFromMetadata) {
  struct Case {
    Value metadata;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {nullptr, {}},
      {Value{{"participants", {"a", "b", "a"}}}, {"a", "b", "a"}},
      {Value{{"participants", nullptr}, {"agents", "solo"}}, {"solo"}},
      {Value{{"participants", Value::array()}, {"agents", {"x"}}}, {}},
      {Value{{"agents", {"x", 3}}}, {"x", "3"}},
      {Value{{"participants", {{"k", 1}}}}, {}},
      {Value{{"participants", 7}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata.dump());
    EXPECT_EQ(SwarmLoop::participants({.name = "swarm", .metadata = c.metadata}), c.names);
  }
}

TEST(SwarmLoop, HandsTheTaskToTheCoordinatorWithIdAndTenant) {
  auto coordinator = std::make_shared<RecordingCoordinator>();
  SwarmLoop loop(coordinator);
  AgentRequest request{.name = "swarm",
                       .input = "plan",
                       .metadata = Value{{"participants", {"a", "b"}}, {"tenant", "acme"}}};
  auto result = async::run(loop.execute(request, {.conversation_id = "default"}));
  EXPECT_EQ(result.output, "done by 2");
  ASSERT_EQ(coordinator->calls.size(), 1u);
  const auto& call = coordinator->calls[0];
  EXPECT_EQ(call.agents, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(call.task, "plan");
  EXPECT_TRUE(host::Regex("^swarm-[0-9a-f]{12}$").search(*call.context.request_id));
  EXPECT_EQ(call.context.metadata, (Value{{"tenant", "acme"}}));

  async::run(loop.execute(request, {.conversation_id = "default", .request_id = "r1"}));
  EXPECT_EQ(coordinator->calls[1].context.request_id, "r1");

  auto chunks =
      async::run([](SwarmLoop& l, AgentRequest r) -> async::Task<std::vector<AgentChunk>> {
        std::vector<AgentChunk> out;
        auto s = l.stream(std::move(r), {.conversation_id = "default"});
        while (auto c = co_await s.next()) out.push_back(*c);
        co_return out;
      }(loop, request));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], (AgentChunk{.delta = "done by 2",
                                   .name = "swarm",
                                   .finish_reason = "completed",
                                   .usage = AgentUsage{},
                                   .cost = 1.5}));
}

TEST(SwarmLoop, WithoutParticipantsRefusesWithoutCallingTheCoordinator) {
  auto coordinator = std::make_shared<RecordingCoordinator>();
  SwarmLoop loop(coordinator);
  auto result = async::run(loop.execute({.name = "swarm", .input = "plan"}, {}));
  EXPECT_EQ(result, (AgentResult{.output = "swarm coordination requires at least one participant",
                                 .name = "swarm",
                                 .type = "swarm",
                                 .status = AgentStatus::ERROR,
                                 .metadata = Value{{"participants", Value::array()}}}));
  EXPECT_TRUE(coordinator->calls.empty());
}

}  // namespace
}  // namespace korvel::runtime::agent::loops
