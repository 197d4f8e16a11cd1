#include "korvel/tools/selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::tools {
namespace {

ToolDescriptor doc(std::string name, std::string description, std::vector<std::string> tags = {}) {
  return {.name = std::move(name), .description = std::move(description), .tags = std::move(tags)};
}

const std::vector<ToolDescriptor> kCatalog = {
    doc("weather", "Get the weather forecast", {"forecast"}),
    doc("web_search", "Search the web", {"search", "web"}),
    doc("clock", "Current time"),
};

std::vector<std::pair<std::string, double>> ranked(std::string_view query,
                                                   const std::vector<ToolDescriptor>& catalog,
                                                   std::optional<int> top_k = {}) {
  std::vector<std::pair<std::string, double>> out;
  for (auto [position, score] : Bm25Index(catalog).search(query, top_k)) {
    out.emplace_back(catalog[position].name, score);
  }
  return out;
}

TEST(Bm25, WorkedExample) {
  struct Case {
    std::string query;
    std::vector<std::pair<std::string, double>> expected;
  };
  const std::vector<Case> cases = {
      {"weather forecast", {{"weather", 2.63310}}},
      {"search the web", {{"web_search", 3.06429}, {"weather", 0.43120}}},
      {"the", {{"weather", 0.43120}, {"web_search", 0.43120}}},  // ties keep input order
      {"Weather weather forecast", {{"weather", 3.94965}}},
      {"weath get-weather", {{"weather", 1.31655 + 0.89985}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto got = ranked(c.query, kCatalog);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.expected[i].first);
      EXPECT_NEAR(got[i].second, c.expected[i].second, 1e-4);
    }
  }
  EXPECT_NEAR(ranked("solo", {doc("solo", "")})[0].second, std::log(4.0 / 3.0), 1e-12);
}

TEST(Bm25, TopKEmptyQueriesAndTokens) {
  EXPECT_EQ(ranked("the", kCatalog, 0).size(), 0u);
  EXPECT_EQ(ranked("the", kCatalog, 5).size(), 2u);
  EXPECT_EQ(ranked("the", kCatalog, -1),
            (std::vector<std::pair<std::string, double>>{ranked("the", kCatalog)[0]}));
  for (const std::string query : {"", "  ", "-!?"}) {
    EXPECT_THROW(rank_descriptors(query, {}), ValueError);
  }
  EXPECT_TRUE(rank_descriptors("x", {}).empty());
  EXPECT_TRUE(rank_descriptors("x", {doc("", "")}).empty());
  EXPECT_EQ(tokenize("Get_Weather, 2 days! get-weather ÉTÉ"),
            (std::vector<std::string>{"get_weather", "2", "days", "get", "weather", "été"}));
  EXPECT_EQ(rank_descriptors("forecast", kCatalog).front().name, "weather");
}

}  // namespace
}  // namespace korvel::tools
