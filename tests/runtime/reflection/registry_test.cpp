#include "korvel/runtime/reflection/registry/registry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::reflection::registry {
namespace {

using types::ReflectionResult;
using types::ReflectionResultPtr;

class NamedAnalyzer : public interfaces::ReflectionAnalyzerInterface {
 public:
  std::string name() const override { return "named"; }
  std::vector<types::ReflectionType> supported_types() const override { return {}; }
  async::Task<types::AnalysisResult> analyze(const types::ReflectionContext&) override {
    co_return types::AnalysisResult{};
  }
};

TEST(ReflectionNameRegistry, ReplacingKeepsThePlaceAndNamesAreExact) {
  InMemoryAnalyzerRegistry registry;
  EXPECT_FALSE(registry.has("a"));
  EXPECT_EQ(registry.get("a"), nullptr);
  EXPECT_TRUE(registry.list_names().empty() && registry.all().empty());

  const auto a = std::make_shared<NamedAnalyzer>(), b = std::make_shared<NamedAnalyzer>(),
             c = std::make_shared<NamedAnalyzer>(), newer = std::make_shared<NamedAnalyzer>();
  registry.register_("a", a);
  registry.register_("b", b);
  registry.register_("c", c);
  registry.register_("a", newer);
  EXPECT_EQ(registry.list_names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(registry.all(), (std::vector<InMemoryAnalyzerRegistry::Item>{newer, b, c}));
  EXPECT_EQ(registry.get("a"), newer);

  // Case, trailing blanks and the empty text make names of their own; a null item is stored.
  registry.register_("A", a);
  registry.register_("a ", a);
  registry.register_("", nullptr);
  EXPECT_EQ(registry.list_names(), (std::vector<std::string>{"a", "b", "c", "A", "a ", ""}));
  EXPECT_TRUE(registry.has(""));
  EXPECT_EQ(registry.get(""), nullptr);
  EXPECT_EQ(registry.all().size(), 6u);

  // Listings are snapshots.
  auto names = registry.list_names();
  names.clear();
  EXPECT_EQ(registry.list_names().size(), 6u);
}

TEST(ReflectionNameRegistry, EveryKindKeepsItsItems) {
  InMemoryStrategyRegistry strategies;
  InMemoryIssueDetectorRegistry detectors;
  InMemoryImprovementGeneratorRegistry generators;
  InMemoryConfidenceCalculatorRegistry calculators;
  strategies.register_("single_pass", nullptr);
  detectors.register_("d", nullptr);
  generators.register_("g", nullptr);
  calculators.register_("c", nullptr);
  EXPECT_TRUE(strategies.has("single_pass") && detectors.has("d") && generators.has("g") &&
              calculators.has("c"));
  EXPECT_EQ(strategies.list_names(), std::vector<std::string>{"single_pass"});
}

std::vector<std::string> ids_of(const std::vector<ReflectionResultPtr>& results) {
  std::vector<std::string> ids;
  for (const auto& result : results) ids.push_back(result->reflection_id);
  return ids;
}

std::vector<std::string> numbered(int first, int last) {
  std::vector<std::string> ids;
  for (int i = first; i <= last; ++i) ids.push_back("r" + std::to_string(i));
  return ids;
}

class ResultRegistryOf150 : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 150; ++i) {
      results_.register_(std::make_shared<ReflectionResult>(
          ReflectionResult{.reflection_id = "r" + std::to_string(i)}));
    }
  }
  InMemoryReflectionRegistry results_;
};

TEST_F(ResultRegistryOf150, ListsTheOldestUpToTheLimit) {
  struct Case {
    std::int64_t limit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {100, numbered(1, 100)}, {10, numbered(1, 10)},   {0, {}},
      {-1, numbered(1, 149)},  {500, numbered(1, 150)}, {-150, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(ids_of(results_.all(c.limit)), c.expected);
  }
  EXPECT_EQ(ids_of(results_.all()), numbered(1, 100));
}

TEST_F(ResultRegistryOf150, ReplacesInPlaceAndReRegistersLast) {
  const auto newer = std::make_shared<ReflectionResult>(ReflectionResult{.reflection_id = "r2"});
  results_.register_(newer);
  EXPECT_EQ(results_.count(), 150u);
  EXPECT_EQ(results_.all(3),
            (std::vector<ReflectionResultPtr>{results_.get("r1"), newer, results_.get("r3")}));

  EXPECT_FALSE(results_.remove("r999"));
  EXPECT_EQ(results_.count(), 150u);
  const auto first = results_.get("r1");
  EXPECT_TRUE(results_.remove("r1"));
  EXPECT_EQ(results_.count(), 149u);
  EXPECT_EQ(results_.get("r1"), nullptr);
  EXPECT_EQ(results_.all(1).front()->reflection_id, "r2");
  results_.register_(first);
  EXPECT_EQ(results_.all(-1).back()->reflection_id, "r150");
  EXPECT_EQ(results_.all(500).back(), first);
}

TEST(ResultRegistry, KeysByTheIdAtRegistrationAndSharesTheResult) {
  InMemoryReflectionRegistry results;
  const auto unnamed = std::make_shared<ReflectionResult>();
  results.register_(unnamed);
  results.register_(std::make_shared<ReflectionResult>());
  EXPECT_EQ(results.count(), 1u);
  EXPECT_NE(results.get(""), unnamed);

  const auto result = std::make_shared<ReflectionResult>(ReflectionResult{.reflection_id = "r-1"});
  results.register_(result);
  result->reflection_id = "renamed";
  result->summary = "changed later";
  EXPECT_EQ(results.get("r-1"), result);
  EXPECT_EQ(results.get("r-1")->summary, "changed later");
  EXPECT_EQ(results.get("renamed"), nullptr);

  EXPECT_THROW(results.register_(nullptr), TypeError);
  EXPECT_EQ(results.count(), 2u);
}

}  // namespace
}  // namespace korvel::runtime::reflection::registry
