#include "korvel/runtime/agent/conversation.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"

namespace korvel::runtime::agent {
namespace {

Value msg(const std::string& content) { return Value{{"role", "user"}, {"content", content}}; }

async::Task<History> history_after(InMemoryConversationManager& store,
                                   std::vector<std::string> contents, std::int64_t limit) {
  for (const auto& c : contents) co_await store.add_message("c", msg(c));
  co_return co_await store.get_history("c", limit);
}

TEST(InMemoryConversationManager, LimitSlicesFromTheEnd) {
  struct Case {
    std::int64_t limit;
    History expected;
  };
  const std::vector<Case> cases = {{2, {msg("B"), msg("C")}},
                                   {5, {msg("A"), msg("B"), msg("C")}},
                                   {0, {msg("A"), msg("B"), msg("C")}},
                                   {-1, {msg("B"), msg("C")}},
                                   {-3, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    InMemoryConversationManager store;
    EXPECT_EQ(async::run(history_after(store, {"A", "B", "C"}, c.limit)), c.expected);
  }
}

async::Task<void> lifecycle(InMemoryConversationManager& store) {
  EXPECT_TRUE((co_await store.get_history("never")).empty());
  co_await store.reset("never");  // unknown ids are ignored
  for (int i = 0; i < 60; ++i) co_await store.add_message("a", msg(std::to_string(i)));
  co_await store.add_message("b", msg("other"));
  auto last = co_await store.get_history("a");
  EXPECT_EQ(last.size(), 50u);  // the default limit
  EXPECT_EQ(last.front(), msg("10"));
  last.push_back(msg("local"));  // the answer is the caller's own copy
  EXPECT_EQ((co_await store.get_history("a", 0)).size(), 60u);
  co_await store.reset("a");
  EXPECT_TRUE((co_await store.get_history("a")).empty());
  co_await store.add_message("a", msg("new"));
  EXPECT_EQ(co_await store.get_history("a"), History{msg("new")});
  EXPECT_EQ(co_await store.get_history("b"), History{msg("other")});
}

TEST(InMemoryConversationManager, ConversationsAreIndependentAndResettable) {
  InMemoryConversationManager store;
  async::run(lifecycle(store));
}

async::Task<void> capped(InMemoryConversationManager& store) {
  for (const auto* id : {"a", "b"}) {
    for (const auto* c : {"1", "2", "3"}) co_await store.add_message(id, msg(c));
  }
  co_await store.add_message("c", msg("x"));  // a third conversation forgets the earliest
  EXPECT_TRUE((co_await store.get_history("a")).empty());
  EXPECT_EQ(co_await store.get_history("b", 0), (History{msg("2"), msg("3")}));
  EXPECT_EQ(co_await store.get_history("c"), History{msg("x")});
}

TEST(InMemoryConversationManager, CapsKeepNewestMessagesAndConversations) {
  InMemoryConversationManager store({.max_messages = 2, .max_conversations = 2});
  async::run(capped(store));
}

}  // namespace
}  // namespace korvel::runtime::agent
