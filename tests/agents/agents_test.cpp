#include <gtest/gtest.h>

#include "korvel/agents/agents.hpp"
#include "korvel/async/run.hpp"
#include "korvel/errors/agent.hpp"

namespace korvel::agents {
namespace {

class Echo : public Agent {
 public:
  explicit Echo(const Value& options) : options(options) {}
  async::Task<std::string> run(std::string input, Value) override { co_return input; }
  async::Generator<std::string> stream(std::string input, Value) override { co_yield input; }
  Value options;
};

class Shout : public Echo {
 public:
  using Echo::Echo;
  async::Task<std::string> run(std::string input, Value) override { co_return input + "!"; }
};

void expect_not_found(const std::function<void()>& call, bool nested) {
  try {
    call();
    FAIL();
  } catch (const errors::AgentNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "Agent 'ghost' not found");
    EXPECT_EQ(e.code(), "AGENT_NOT_FOUND");
    EXPECT_EQ(e.details(), (Value{{"id", "ghost"}}));
    bool has_nested = false;
    try {
      std::rethrow_if_nested(e);
    } catch (const core::RegistryError&) {
      has_nested = true;
    }
    EXPECT_EQ(has_nested, nested);
  }
}

TEST(AgentFactory, CreatesANewAgentPerCallWithTheGivenOptions) {
  AgentRegistry registry;
  registry.register_("echo", agent_class<Echo>());
  auto first = create("echo", &registry, {{"temperature", 0.5}});
  auto second = create("echo", &registry);
  EXPECT_NE(first, second);
  EXPECT_EQ(dynamic_cast<Echo&>(*first).options, (Value{{"temperature", 0.5}}));
  EXPECT_TRUE(dynamic_cast<Echo&>(*second).options.is_null());
  EXPECT_EQ(async::run(first->run("hi", nullptr)), "hi");

  registry.register_("echo", agent_class<Shout>());
  EXPECT_EQ(async::run(create("echo", &registry)->run("hi", nullptr)), "hi!");
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"echo"}));
  EXPECT_TRUE(internal::default_registry().list().empty());
}

TEST(AgentFactory, UnknownNamesRaiseAgentNotFound) {
  AgentRegistry registry;
  registry.unregister("ghost");
  expect_not_found([&] { registry.get("ghost"); }, true);
  expect_not_found([&] { create("ghost", &registry); }, false);
  expect_not_found([&] { create("ghost"); }, false);
}

}  // namespace
}  // namespace korvel::agents
