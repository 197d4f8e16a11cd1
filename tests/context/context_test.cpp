#include "korvel/context/base.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "korvel/context/ai.hpp"
#include "korvel/context/budget.hpp"
#include "korvel/context/merger.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::context {
namespace {

memory::MemoryRecord entry(std::string id, std::string content,
                           memory::MemoryType type = memory::MemoryType::FACT) {
  return memory::MemoryRecord{
      .id = std::move(id), .content = std::move(content), .memory_type = type};
}

TEST(MemoryContext, EstimatesPerEntryAndRendersOneLineEach) {
  MemoryContext empty;
  EXPECT_EQ(empty.entry_count(), 0);
  EXPECT_EQ(empty.token_estimate(), 0);
  EXPECT_EQ(empty.to_text(), "");

  struct Case {
    std::vector<std::string> contents;
    std::int64_t tokens;
  };
  for (const Case& c : {Case{{"abc", "abcde"}, 1}, Case{{"abcd"}, 1}, Case{{"abcdefg"}, 1},
                        Case{{"abcdefgh"}, 2}, Case{{"ééé", "é"}, 0}, Case{{"éééé"}, 1}}) {
    MemoryContext memory;
    for (const auto& content : c.contents) memory.entries.push_back(entry("m", content));
    EXPECT_EQ(memory.token_estimate(), c.tokens) << c.contents[0];
  }

  MemoryContext two{.entries = {entry("m1", "likes tea", memory::MemoryType::PREFERENCE),
                                entry("m2", "line\nbreak")}};
  EXPECT_EQ(two.to_text(), "[m1] (preference) likes tea\n[m2] (fact) line\nbreak");
  two.entries.pop_back();
  EXPECT_EQ(two.to_text(), "[m1] (preference) likes tea");
}

TEST(MemoryContext, FromResultsTakesEntriesAndStoresTheirEstimate) {
  EXPECT_EQ(MemoryContext::from_results(std::vector<MemoryItem>{}), MemoryContext{});
  const std::vector<MemoryItem> items = {
      memory::RetrievalResult{.entry = memory::share_record(entry("r", "12345678")), .score = 0.9},
      entry("b", "1234"),
  };
  MemoryContext memory = MemoryContext::from_results(items);
  ASSERT_EQ(memory.entry_count(), 2);
  EXPECT_EQ(memory.entries[0].id, "r");
  EXPECT_EQ(memory.estimated_tokens, 3);
  memory.entries.push_back(entry("c", "12345678"));
  EXPECT_EQ(memory.token_estimate(), 5);
  EXPECT_EQ(memory.estimated_tokens, 3);
  EXPECT_EQ(
      MemoryContext::from_results(std::vector<memory::RetrievalResult>{
                                      {.entry = memory::share_record(entry("r", "12345678"))}})
          .estimated_tokens,
      2);
}

TEST(AIContext, TotalCountsOnlyMemoryAndUserInput) {
  AIContext context;
  EXPECT_EQ(context.total_token_estimate(), 0);
  context.user_input = "0123456789";
  EXPECT_EQ(context.total_token_estimate(), 2);
  context.knowledge.documents.push_back({{"text", std::string(400, 'x')}});
  context.conversation.messages.push_back({{"role", "user"}, {"content", "hi there"}});
  context.memory.entries.push_back(entry("m", "12345678"));
  EXPECT_EQ(context.total_token_estimate(), 4);
  AIContext other;
  EXPECT_TRUE(other.memory.entries.empty());
}

TEST(ContextBudget, SharesTheTotalBySourceTruncatingTowardZero) {
  ContextBudget budget;
  EXPECT_EQ(budget.total_budget(), 4000);
  struct Case {
    std::int64_t total;
    const char* source;
    std::int64_t tokens;
  };
  for (const Case c :
       {Case{4000, "memory", 1600}, Case{4000, "knowledge", 1000}, Case{4000, "tools", 600},
        Case{4000, "conversation", 600}, Case{4000, "user_input", 200}, Case{4000, "workflow", 400},
        Case{4000, "Memory", 400}, Case{10, "memory", 4}, Case{10, "knowledge", 2},
        Case{10, "user_input", 0}, Case{10, "other", 1}, Case{0, "memory", 0}}) {
    SCOPED_TRACE(std::string(c.source) + " of " + std::to_string(c.total));
    EXPECT_EQ(ContextBudget(c.total).get_budget(c.source), c.tokens);
  }
  ContextBudget custom(100);
  custom.set_allocation({{"x", 0.29}});
  EXPECT_EQ(custom.get_budget("x"), 28);
  ContextBudget replaced;
  replaced.set_allocation({{"memory", 0.5}});
  EXPECT_EQ(replaced.get_budget("memory"), 2000);
  EXPECT_EQ(replaced.get_budget("knowledge"), 400);
  EXPECT_EQ(ContextBudget().get_budget("knowledge"), 1000);
  EXPECT_EQ(ContextBudget::default_allocation().size(), 5u);
}

TEST(ContextBudget, HoldsSharesOfExtremeTotalsWithinTheIntegerRange) {
  using Limits = std::numeric_limits<std::int64_t>;
  struct Case {
    std::int64_t total;
    double share;
    std::int64_t tokens;
  };
  for (const Case c :
       {Case{Limits::max(), 1.0, Limits::max()}, Case{Limits::min(), 1.0, Limits::min()},
        Case{Limits::max(), 0.5, std::int64_t{1} << 62}, Case{Limits::max(), 3.0, Limits::max()},
        Case{Limits::max(), -3.0, Limits::min()}}) {
    SCOPED_TRACE(std::to_string(c.total) + " * " + std::to_string(c.share));
    ContextBudget budget(c.total);
    budget.set_allocation({{"all", c.share}});
    EXPECT_EQ(budget.get_budget("all"), c.tokens);
  }
  ContextBudget budget;
  budget.set_allocation({{"all", std::nan("")}});
  EXPECT_THROW(budget.get_budget("all"), ValueError);
}

TEST(ContextBudget, ChecksMemoryAndUserInputAgainstTheirBudgets) {
  EXPECT_EQ(ContextBudget().check(AIContext{}),
            (Value{{"memory", {{"tokens", 0}, {"budget", 1600}, {"ok", true}}},
                   {"user_input", {{"tokens", 1}, {"budget", 200}, {"ok", true}}},
                   {"total", {{"tokens", 1}, {"budget", 4000}, {"ok", true}}}}));
  AIContext at_limit{.user_input = std::string(800, 'x')};
  EXPECT_EQ(ContextBudget().check(at_limit)["user_input"]["ok"], true);
  at_limit.user_input += "xxxx";
  const Value over = ContextBudget().check(at_limit);
  EXPECT_EQ(over["user_input"]["tokens"], 201);
  EXPECT_EQ(over["user_input"]["ok"], false);
  EXPECT_EQ(over["total"]["ok"], true);
  AIContext big_memory;
  big_memory.memory.entries.push_back(entry("m", std::string(12000, 'x')));
  EXPECT_EQ(ContextBudget().check(big_memory)["memory"]["ok"], false);
  EXPECT_EQ(ContextBudget(0).check(AIContext{})["total"]["ok"], false);
  EXPECT_EQ(estimate_tokens(""), 1);
  EXPECT_EQ(estimate_tokens("éééééééé"), 2);
}

TEST(ContextMerger, FillsOnlyTheAbsentSections) {
  const ContextMerger merger;
  EXPECT_EQ(merger.merge(), AIContext{});
  const MemoryContext supplied{.citations = {"c1"}};
  const AIContext merged =
      merger.merge({.memory = supplied, .tools = ToolContext{}, .user_input = "  hi  "});
  EXPECT_EQ(merged.memory, supplied);
  EXPECT_EQ(merged.user_input, "  hi  ");
  EXPECT_EQ(merged.conversation, ConversationContext{});
}

TEST(PackageContext, SectionsAreAbsentUntilGiven) {
  const ai::AIContext request{.query = "status?"};
  EXPECT_FALSE(request.knowledge || request.memory || request.session);
  EXPECT_EQ(request.metadata, Value::object());
  const ai::SessionContext session{.session_id = "s1"};
  EXPECT_FALSE(session.user_id.has_value());
}

}  // namespace
}  // namespace korvel::context
