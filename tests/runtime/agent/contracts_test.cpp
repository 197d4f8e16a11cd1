#include "korvel/runtime/agent/contracts.hpp"

#include <gtest/gtest.h>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::runtime::agent {
namespace {

TEST(AgentContracts, RequestDefaults) {
  AgentRequest request{.name = "chat", .input = "hi"};
  EXPECT_FALSE(request.conversation_id || request.user_id || request.session_id);
  EXPECT_EQ(request.max_iterations, 10);
  EXPECT_EQ(request.timeout, 120.0);
  EXPECT_FALSE(request.stream);
  EXPECT_TRUE(request.metadata.is_null());
  EXPECT_EQ(AgentUsage{}, (AgentUsage{.total_tokens = 0, .llm_duration_ms = 0.0}));
}

TEST(AgentContracts, ContextsOwnTheirMetadata) {
  AgentContext a{.conversation_id = "c"};
  AgentContext b{.conversation_id = "c"};
  a.metadata["tenant"] = "t1";
  EXPECT_TRUE(b.metadata.empty());
  EXPECT_NE(a, b);
}

TEST(AgentContracts, StatusTextsAndLookup) {
  EXPECT_EQ(host::to_string(AgentStatus::UNGROUNDED), "ungrounded");
  EXPECT_EQ(host::parse<AgentStatus>("max_iterations"), AgentStatus::MAX_ITERATIONS);
  EXPECT_THROW(host::parse<AgentType>("swarm"), ValueError);
  EXPECT_EQ(host::to_string(AgentType::MULTI_MODAL), "multi_modal");
}

TEST(AgentContracts, ResultsCompareByValueWithMapsAsDicts) {
  AgentResult a{.output = "4",
                .name = "tool",
                .type = "tool",
                .iterations = 1,
                .calls = {{.name = "calc", .arguments = "{}", .result = 4, .success = true}},
                .metadata = Value{{"a", 1}, {"b", 2}}};
  AgentResult b = a;
  b.metadata = Value{{"b", 2}, {"a", 1.0}};
  EXPECT_EQ(a, b);
  b.calls[0].success = false;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace korvel::runtime::agent
