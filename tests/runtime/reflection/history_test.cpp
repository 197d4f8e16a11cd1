#include "korvel/runtime/reflection/history/history.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::reflection::history {
namespace {

using types::ReflectionResult;
using types::ReflectionResultPtr;
using types::ReflectionType;

ReflectionResultPtr result(std::string id, std::string execution,
                           ReflectionType type = ReflectionType::SELF, double adjustment = 0.0) {
  return std::make_shared<ReflectionResult>(ReflectionResult{.reflection_id = std::move(id),
                                                             .execution_id = std::move(execution),
                                                             .reflection_type = type,
                                                             .confidence_adjustment = adjustment});
}

std::vector<std::string> ids_of(const std::vector<ReflectionResultPtr>& results) {
  std::vector<std::string> ids;
  for (const auto& r : results) ids.push_back(r->reflection_id);
  return ids;
}

TEST(ReflectionHistory, ListsAnExecutionInStoreOrderFilteringBeforeTheLimit) {
  InMemoryReflectionHistoryManager history;
  EXPECT_EQ(history.get("r1"), nullptr);
  EXPECT_TRUE(history.list_by_execution("e1").empty());

  history.store(result("r1", "e1", ReflectionType::TOOL));
  history.store(result("r2", "e1", ReflectionType::SELF));
  history.store(result("r3", "e1", ReflectionType::TOOL));
  history.store(result("r4", "e1", ReflectionType::TOOL));
  history.store(result("x1", "e2", ReflectionType::TOOL));
  struct Case {
    std::optional<ReflectionType> type;
    std::int64_t limit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, 2, {"r1", "r2"}},          {ReflectionType::TOOL, 2, {"r1", "r3"}},
      {ReflectionType::TOOL, -1, {"r1", "r3"}}, {ReflectionType::SELF, 100, {"r2"}},
      {ReflectionType::MEMORY, 100, {}},        {std::nullopt, 0, {}},
      {std::nullopt, -1, {"r1", "r2", "r3"}},   {std::nullopt, -9, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(ids_of(history.list_by_execution("e1", c.type, c.limit)), c.expected);
  }
  EXPECT_EQ(ids_of(history.all(ReflectionType::TOOL)),
            (std::vector<std::string>{"r1", "r3", "r4", "x1"}));
  EXPECT_EQ(ids_of(history.all(std::nullopt, -2)), (std::vector<std::string>{"r1", "r2", "r3"}));
}

TEST(ReflectionHistory, AnIdStoredAgainShowsItsNewestResultEverywhere) {
  InMemoryReflectionHistoryManager history;
  const auto first = result("r1", "e1", ReflectionType::SELF, 0.5);
  history.store(first);
  history.store(first);
  EXPECT_EQ(history.list_by_execution("e1"), (std::vector<ReflectionResultPtr>{first, first}));
  EXPECT_EQ(history.all(), std::vector<ReflectionResultPtr>{first});
  EXPECT_EQ(history.analyze_trends("e1")["total_reflections"], 2);

  // The same id for another execution: both listings give the newer result.
  const auto moved = result("r1", "e2");
  history.store(result("r0", "e2"));
  history.store(moved);
  EXPECT_EQ(history.list_by_execution("e1"), (std::vector<ReflectionResultPtr>{moved, moved}));
  EXPECT_EQ(ids_of(history.list_by_execution("e2")), (std::vector<std::string>{"r0", "r1"}));
  EXPECT_EQ(history.list_by_execution("e2").back(), moved);
  EXPECT_EQ(ids_of(history.all()), (std::vector<std::string>{"r1", "r0"}));
  EXPECT_EQ(history.get("r1"), moved);

  // Results are shared: a later change shows.
  moved->summary = "edited";
  EXPECT_EQ(history.list_by_execution("e1").front()->summary, "edited");

  EXPECT_THROW(history.store(nullptr), TypeError);
  history.clear();
  EXPECT_TRUE(history.all().empty());
  EXPECT_EQ(history.get("r1"), nullptr);
  EXPECT_TRUE(history.list_by_execution("e1").empty());
  EXPECT_EQ(history.analyze_trends("e1").dump(), R"({"total_reflections":0,"avg_confidence":0.0})");
}

TEST(ReflectionHistory, TrendsSumLeftToRightOverTheFirstHundred) {
  InMemoryReflectionHistoryManager history;
  EXPECT_EQ(history.analyze_trends("none").dump(),
            R"({"total_reflections":0,"avg_confidence":0.0})");

  history.store(result("a", "one", ReflectionType::ERROR, -0.25));
  EXPECT_EQ(history.analyze_trends("one").dump(),
            R"({"total_reflections":1,"avg_confidence":-0.25,"type_distribution":{"error":1}})");

  history.store(result("b1", "two", ReflectionType::TOOL, 0.1));
  history.store(result("b2", "two", ReflectionType::MULTI_STEP, 0.2));
  const Value two = history.analyze_trends("two");
  EXPECT_EQ(two["avg_confidence"].get<double>(), 0.15000000000000002);
  EXPECT_EQ(two["type_distribution"].dump(), R"({"tool":1,"multi_step":1})");

  // 150 stored: the first 100 are summarised (types by first appearance, counts of the hundred).
  double expected_sum = 0.0;
  for (int i = 0; i < 150; ++i) {
    const double adjustment = i < 100 ? 0.01 * i : 5.0;
    if (i < 100) expected_sum += adjustment;
    const ReflectionType type = i % 3 == 0 ? ReflectionType::MEMORY : ReflectionType::CHAIN;
    history.store(result("m" + std::to_string(i), "many", type, adjustment));
  }
  const Value many = history.analyze_trends("many");
  EXPECT_EQ(many["total_reflections"], 100);
  EXPECT_EQ(many["avg_confidence"].get<double>(), expected_sum / 100.0);
  EXPECT_EQ(many["type_distribution"].dump(), R"({"memory":34,"chain":66})");
}

}  // namespace
}  // namespace korvel::runtime::reflection::history
