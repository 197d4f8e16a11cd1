#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/evaluation/history/history.hpp"

namespace korvel::runtime::evaluation::history {
namespace {

using types::EvaluationResult;
using types::EvaluationResultPtr;
using types::EvaluationType;

EvaluationResultPtr result(std::string id, std::string execution = "A",
                           EvaluationType type = EvaluationType::AUTOMATIC) {
  return std::make_shared<EvaluationResult>(EvaluationResult{.evaluation_id = std::move(id),
                                                             .execution_id = std::move(execution),
                                                             .evaluation_type = type});
}

std::vector<std::string> ids(const std::vector<EvaluationResultPtr>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r->evaluation_id);
  return out;
}

TEST(EvaluationHistory, ListsOneExecutionInStoreOrderUpToALimit) {
  InMemoryEvaluationHistoryManager history;
  EXPECT_EQ(history.get("nothing"), nullptr);
  EXPECT_TRUE(history.list_by_execution("A").empty());
  for (int i = 0; i < 150; ++i) history.store(result("e" + std::to_string(i)));
  history.store(result("other", "B"));

  struct Case {
    std::int64_t limit;
    std::size_t size;
    std::string last;
  };
  for (const Case& c :
       {Case{100, 100, "e99"}, Case{10, 10, "e9"}, Case{0, 0, ""}, Case{-1, 149, "e148"},
        Case{500, 150, "e149"}, Case{-150, 0, ""}, Case{-151, 0, ""}}) {
    SCOPED_TRACE(c.limit);
    const auto listed = history.list_by_execution("A", std::nullopt, c.limit);
    ASSERT_EQ(listed.size(), c.size);
    if (c.size > 0) {
      EXPECT_EQ(listed.front()->evaluation_id, "e0");
      EXPECT_EQ(listed.back()->evaluation_id, c.last);
    }
  }
  EXPECT_EQ(history.list_by_execution("A").size(), 100u);
  EXPECT_EQ(ids(history.list_by_execution("B")), std::vector<std::string>{"other"});
}

TEST(EvaluationHistory, TypeFilterComesBeforeTheLimit) {
  InMemoryEvaluationHistoryManager history;
  history.store(result("1", "A", EvaluationType::RESPONSE));
  history.store(result("2", "A", EvaluationType::GOAL));
  history.store(result("3", "A", EvaluationType::RESPONSE));
  history.store(result("4", "A", EvaluationType::RESPONSE));
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids(history.list_by_execution("A", EvaluationType::RESPONSE)), (Ids{"1", "3", "4"}));
  EXPECT_EQ(ids(history.list_by_execution("A", EvaluationType::RESPONSE, 1)), (Ids{"1"}));
  EXPECT_EQ(ids(history.list_by_execution("A", EvaluationType::RESPONSE, -1)), (Ids{"1", "3"}));
  EXPECT_TRUE(history.list_by_execution("A", EvaluationType::PLAN).empty());
}

TEST(EvaluationHistory, AnIdStoredAgainIsListedEachTimeAsItsNewestRecord) {
  InMemoryEvaluationHistoryManager history;
  const auto first = result("e", "A");
  const auto second = result("e", "A");
  history.store(first);
  history.store(second);
  EXPECT_EQ(history.get("e"), second);
  EXPECT_EQ(history.list_by_execution("A"), (std::vector{second, second}));

  // Moved to another execution: both listings show the record held now.
  const auto moved = result("e", "B");
  history.store(moved);
  EXPECT_EQ(history.list_by_execution("A"), (std::vector{moved, moved}));
  EXPECT_EQ(history.list_by_execution("B"), (std::vector{moved}));
  EXPECT_THROW(history.store(nullptr), TypeError);
}

TEST(EvaluationHistory, ClearForgetsEverything) {
  InMemoryEvaluationHistoryManager history;
  history.store(result("e1"));
  history.clear();
  EXPECT_EQ(history.get("e1"), nullptr);
  EXPECT_TRUE(history.list_by_execution("A").empty());
  history.store(result("e2"));
  EXPECT_EQ(ids(history.list_by_execution("A")), std::vector<std::string>{"e2"});

  // Through the contract, with its defaults.
  EvaluationHistoryStorage& storage = history;
  EXPECT_EQ(storage.list_by_execution("A").size(), 1u);
}

}  // namespace
}  // namespace korvel::runtime::evaluation::history
