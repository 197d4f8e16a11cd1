#include "korvel/memory/compressor/compressor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/context/budget.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::memory {
namespace {

// A result costing `tokens` (4 characters each), named by its first letter.
RetrievalResult hit(char name, double score, int tokens) {
  RetrievalResult result;
  result.edit_entry().content = std::string(1, name) + std::string(4 * tokens - 1, '.');
  result.score = score;
  return result;
}

std::string names(const Results& results) {
  std::string out;
  for (const auto& r : results) out += r.entry->content.empty() ? '-' : r.entry->content[0];
  return out;
}

std::string ids(const Results& results) {
  std::string out;
  for (const auto& r : results) out += r.entry->id + ' ';
  return out;
}

TEST(ContextCompressor, Strategies) {
  struct Case {
    std::shared_ptr<CompressionStrategy> strategy;
    Results input;
    std::int64_t budget;
    std::string expected;
  };
  const auto truncate = std::make_shared<TruncateStrategy>();
  const auto priority = std::make_shared<PriorityStrategy>();
  const auto dedup = std::make_shared<DeduplicateStrategy>();
  const auto hybrid = std::make_shared<HybridCompression>();
  const std::vector<Case> cases{
      {truncate, {hit('a', 0, 3), hit('b', 0, 10), hit('c', 0, 1)}, 5, "a"},
      {priority, {hit('a', 0.2, 2), hit('b', 0.9, 4), hit('c', 0.5, 2)}, 6, "bc"},
      {priority, {hit('a', 0.9, 5), hit('b', 0.8, 4), hit('c', 0.1, 1)}, 6, "a"},
      {priority, {hit('a', 0.5, 3), hit('b', 0.5, 3)}, 4, "a"},
      {hybrid, {hit('a', 0.5, 3), hit('b', 0.5, 3)}, 0, ""},
      // Equal scores (zeros of either sign alike) rank in input order.
      {priority,
       {hit('a', 0.5, 1), hit('b', 0.9, 1), hit('c', 0.5, 1), hit('d', 0.9, 1), hit('e', -0.0, 1),
        hit('f', 0.0, 1)},
       3,
       "abd"},
      {priority,
       {hit('a', 0.5, 1), hit('b', 0.9, 1), hit('c', 0.5, 1), hit('d', 0.9, 1), hit('e', -0.0, 1),
        hit('f', 0.0, 1)},
       5,
       "abcde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strategy->type_name() + " " + names(c.input));
    EXPECT_EQ(names(async::run(c.strategy->compress(c.input, c.budget))), c.expected);
    EXPECT_EQ(names(async::run(ContextCompressor(c.strategy).compress(c.input, c.budget))),
              c.expected);
  }

  Results texts(4);
  texts[0].edit_entry().content = "Tea  time";
  texts[1].edit_entry().content = " tea  TIME\n";
  texts[2].edit_entry().content = "tea time";
  texts[3].edit_entry().content = "Tea  time";
  const Results distinct = async::run(dedup->compress(texts, 0));
  ASSERT_EQ(distinct.size(), 2u);
  EXPECT_EQ(distinct[0].entry->content, "Tea  time");
  EXPECT_EQ(distinct[1].entry->content, "tea time");

  // A duplicate never takes budget from a distinct result under the default hybrid.
  texts[0].score = 0.9;
  texts[1].score = 0.8;
  texts[2].score = 0.1;
  EXPECT_EQ(async::run(ContextCompressor().compress(texts, 5)).size(), 2u);
}

TEST(ContextCompressor, DeduplicationMatchesLowerCasedStrippedKeys) {
  // Case and blanks at either end differ, in ASCII and beyond it; the last byte of a long text
  // differs; symbols that differ from each other only in the case bit.
  std::vector<std::string> contents{"Tea",
                                    "TEA",
                                    " tea\t",
                                    "Tea\u00a0",
                                    "\x1ftea",
                                    "\u212a",
                                    "k",
                                    "K",
                                    "@x",
                                    "`x",
                                    "[a",
                                    "{a",
                                    "Stra\u00dfe",
                                    "STRA\u00dfE",
                                    "STRASSE",
                                    "\u00c9t\u00e9",
                                    "\u00e9T\u00c9",
                                    "",
                                    "   ",
                                    "\u00a0",
                                    "0123456789abcdef",
                                    "0123456789ABCDEF",
                                    "0123456789abcdeF!",
                                    "A longer memory, twenty-nine",
                                    "a LONGER memory, twenty-ninE",
                                    "a longer memory, twenty-nind"};
  for (int i = 0; i < 300; ++i) {
    contents.push_back((i % 2 ? "Item " : "ITEM ") + std::to_string(i % 150));
  }
  Results input(contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) input[i].edit_entry().content = contents[i];
  std::set<std::string> keys;
  std::vector<std::string> expected;
  for (const std::string& content : contents) {
    if (keys.insert(host::unicode::strip(host::unicode::lower(content))).second) {
      expected.push_back(content);
    }
  }
  std::vector<std::string> kept;
  for (const auto& r : async::run(DeduplicateStrategy().compress(input, 0)))
    kept.push_back(r.entry->content);
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(expected.size(), 14u + 150u);
}

// The priority rule written out plainly: a stable sort by descending score, the longest prefix of
// it that fits, in input order.
Results by_priority(const Results& input, std::int64_t budget) {
  std::vector<std::size_t> order(input.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return input[a].score > input[b].score; });
  std::vector<std::size_t> taken;
  std::int64_t total = 0;
  for (const std::size_t i : order) {
    total += context::estimate_tokens(input[i].entry->content);
    if (total > budget) break;
    taken.push_back(i);
  }
  std::sort(taken.begin(), taken.end());
  Results out;
  for (const std::size_t i : taken) out.push_back(input[i]);
  return out;
}

// Priority keeps what the plain rule keeps, and the hybrid what deduplication, then priority, then
// truncation keep, whatever the scores (ties, zeros of either sign, NaN, already ranked or not) and
// wherever the repeats stand.
TEST(ContextCompressor, PriorityAndHybridFollowTheirRules) {
  std::mt19937 rng(5);
  const std::vector<double> scores{0.9, 0.5,  0.5,  0.1,
                                   0.0, -0.0, -1.0, std::numeric_limits<double>::quiet_NaN()};
  const std::vector<std::string> contents{"alpha",
                                          " ALPHA",
                                          "alpha\n",
                                          "Alpha beta gamma",
                                          "beta",
                                          "BETA ",
                                          "\u00c9t\u00e9",
                                          "\u00e9T\u00c9",
                                          "gamma gamma gamma gamma gamma"};
  for (int round = 0; round < 600; ++round) {
    const bool with_nan = round % 4 == 0;
    Results input(1 + rng() % 24);
    std::vector<double> drawn;
    for (std::size_t i = 0; i < input.size(); ++i) {
      MemoryRecord& entry = input[i].edit_entry();
      entry.id = std::to_string(i);
      entry.content = contents[rng() % contents.size()] + std::string(rng() % 3, '.');
      drawn.push_back(scores[rng() % (scores.size() - (with_nan ? 0 : 1))]);
    }
    // Most retrievers hand their results over best first.
    if (!with_nan && round % 2 == 1) std::stable_sort(drawn.begin(), drawn.end(), std::greater<>());
    for (std::size_t i = 0; i < input.size(); ++i) input[i].score = drawn[i];
    const std::int64_t budget = static_cast<std::int64_t>(rng() % 12);

    EXPECT_EQ(ids(async::run(PriorityStrategy().compress(input, budget))),
              ids(by_priority(input, budget)))
        << "round " << round;
    const Results distinct = async::run(DeduplicateStrategy().compress(input, budget));
    const Results expected =
        async::run(TruncateStrategy().compress(by_priority(distinct, budget), budget));
    EXPECT_EQ(ids(async::run(HybridCompression().compress(input, budget))), ids(expected))
        << "round " << round;
  }
}

TEST(ContextCompressor, FitsAndCosts) {
  ContextCompressor compressor(nullptr, true);
  EXPECT_TRUE(async::run(compressor.compress({}, 10)).empty());
  // Contents of 0, 3, 7, 8 and 9 characters cost 1, 1, 1, 2 and 2: 7 in all.
  Results lengths(5);
  for (std::size_t i = 0; const int n : {0, 3, 7, 8, 9})
    lengths[i++].edit_entry().content.assign(n, 'x');
  lengths[4].edit_entry().content = "xxxxxxxxé";  // characters, not bytes
  EXPECT_EQ(async::run(compressor.compress(lengths, 7)).size(), 5u);
  EXPECT_EQ(async::run(compressor.compress(lengths, 6)).size(), 4u);

  // A fitting input is returned whole, duplicates included, without calling the strategy.
  class Refusing : public CompressionStrategy {
   public:
    async::Task<Results> compress(Results, std::int64_t) override {
      throw RuntimeError("strategy failed");
      co_return Results{};
    }
    std::string type_name() const override { return "Refusing"; }
  };
  ContextCompressor refusing(std::make_shared<Refusing>());
  const Results twice{hit('a', 0, 1), hit('a', 0, 1)};
  EXPECT_EQ(async::run(refusing.compress(twice, 2)).size(), 2u);
  EXPECT_THROW(async::run(refusing.compress(twice, 1)), RuntimeError);
  EXPECT_EQ(async::run(ContextCompressor(std::make_shared<DeduplicateStrategy>())
                           .compress({hit('a', 0, 3), hit('b', 0, 3)}, 1))
                .size(),
            2u);
}

}  // namespace
}  // namespace korvel::memory
