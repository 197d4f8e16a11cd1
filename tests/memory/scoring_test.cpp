#include "korvel/memory/scoring.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/memory/clock.hpp"

namespace korvel::memory {
namespace {

MemoryPlan plan_for(std::string query, std::vector<std::string> entities = {},
                    std::vector<std::string> concepts = {}) {
  return {
      .query = std::move(query), .entities = std::move(entities), .concepts = std::move(concepts)};
}

Scorable view(std::string_view id, std::string_view content) {
  return {.id = id, .content = content};
}

TEST(ScoringPolicy, FromConfig) {
  EXPECT_EQ(ScoringPolicy::from_config(), ScoringPolicy::default_());
  EXPECT_EQ(ScoringPolicy::from_config(Value::object()), ScoringPolicy::default_());
  EXPECT_EQ(ScoringPolicy::from_config({{"bm25", true}, {"k1", 2}}), ScoringPolicy::default_());
  EXPECT_EQ(ScoringPolicy::from_config({{"keyword_weight", 0.5}}),
            (ScoringPolicy{0.3, 0.4, 0.5, 0.1, 0.0, 0.2}));
  EXPECT_EQ(ScoringPolicy::from_config({{"entity_weight", -1},
                                        {"concept_weight", 2.5},
                                        {"keyword_weight", 0.1},
                                        {"recency_weight", 0.2},
                                        {"embedding_weight", 0.3},
                                        {"importance_weight", 0.4}}),
            (ScoringPolicy{-1.0, 2.5, 0.1, 0.2, 0.3, 0.4}));
  EXPECT_THROW(ScoringPolicy::from_config({{"entity_weight", "high"}}), TypeError);
  EXPECT_THROW(ScoringPolicy::from_config(Value::array()), TypeError);
}

TEST(KeywordScorer, WorkedNumbers) {
  const std::vector<Scorable> corpus{view("1", "a b"), view("2", "a")};
  const MemoryPlan plan = plan_for("a b");
  struct Case {
    bool bm25;
    Scorable entry;
    double expected;
  };
  for (const Case& c : {Case{false, view("x", "b"), 0.7917}, Case{false, view("x", "a"), 0.2083},
                        Case{true, corpus[0], 0.3478}, Case{true, corpus[1], 0.0980}}) {
    SCOPED_TRACE(std::string(c.entry.content) + (c.bm25 ? " bm25" : ""));
    KeywordScorer scorer(c.bm25);
    scorer.fit(corpus);
    EXPECT_NEAR(scorer.score(plan, c.entry), c.expected, 5e-5);
  }

  // One query token against entries of average length: once 1/2.5, twice 2/3.5.
  KeywordScorer bm25(true);
  const std::vector<Scorable> same_length{view("1", "tea x"), view("2", "tea tea"),
                                          view("3", "y z")};
  bm25.fit(same_length);
  EXPECT_NEAR(bm25.score(plan_for("tea"), same_length[0]), 0.4, 1e-12);
  EXPECT_NEAR(bm25.score(plan_for("tea"), same_length[1]), 2.0 / 3.5, 1e-12);
}

TEST(KeywordScorer, EdgeCases) {
  KeywordScorer unfitted(true);
  EXPECT_EQ(unfitted.score(plan_for("cat cat dog"), view("1", "cat")), 0.5);
  EXPECT_EQ(unfitted.score(plan_for(""), view("1", "cat")), 0.0);
  EXPECT_EQ(unfitted.score(plan_for("?!"), view("1", "cat")), 0.0);

  KeywordScorer empty_fit;
  empty_fit.fit({});
  EXPECT_EQ(empty_fit.score(plan_for("cat dog"), view("1", "a cat")), 0.5);

  // A token no fitted entry holds weighs the largest idf; a changed content is read afresh; a
  // repeated id caches the later content, and an entry without id is never cached.
  KeywordScorer scorer;
  const std::vector<Scorable> corpus{
      view("1", "old words"), view("1", "a b"), view("2", "a"), {.content = "b"}};
  scorer.fit(corpus);
  const double unseen = scorer.score(plan_for("b zebra"), view("1", "zebra"));
  const double rarest = std::log(1.0 + 3.5 / 1.5);  // "old" and "words": one entry of four
  EXPECT_NEAR(unseen, rarest / (std::log(2.0) + rarest), 1e-12);
  EXPECT_EQ(scorer.score(plan_for("a b"), view("1", "a b")), 1.0);
  EXPECT_EQ(scorer.score(plan_for("a b"), view("1", "old words")), 0.0);
  EXPECT_EQ(scorer.score(plan_for("a b"), {.content = "a b"}), 1.0);

  // Alternating queries give the scores of separate scorers.
  for (const char* query : {"a", "b", "a"}) {
    KeywordScorer fresh;
    fresh.fit(corpus);
    EXPECT_EQ(scorer.score(plan_for(query), corpus[2]), fresh.score(plan_for(query), corpus[2]));
  }

  // The caches keep their own copies: the fitted entries may be gone before scoring.
  KeywordScorer keeps_copies;
  {
    const std::vector<std::string> texts{"1", "a b", "2", "a"};
    keeps_copies.fit(std::vector<Scorable>{view(texts[0], texts[1]), view(texts[2], texts[3])});
  }
  EXPECT_EQ(keeps_copies.score(plan_for("b"), view("1", "a b")), 1.0);

  KeywordScorer all_empty(true);
  const std::vector<Scorable> blanks{view("1", ""), view("2", "")};
  all_empty.fit(blanks);
  EXPECT_NEAR(all_empty.score(plan_for("tea"), view("3", "tea")), 1.0 / 2.5, 1e-12);

  EXPECT_THROW(KeywordScorer(true, -0.1), ValueError);
  EXPECT_THROW(KeywordScorer(true, 1.5, 1.1), ValueError);
}

// A fitted entry (scored from its cached tokens) and the same text without an id (tokenized
// afresh) score bit-equal, for short queries and for one of more than 64 distinct tokens.
TEST(KeywordScorer, CachedAndFreshEntriesScoreAlike) {
  std::string long_query = "tea";
  for (int i = 0; i < 70; ++i) long_query += " w" + std::to_string(i * 7);
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) {
    texts.push_back("w" + std::to_string(i) + " w" + std::to_string(i * 3) + " tea w" +
                    std::to_string(400 - i) + (i % 5 == 0 ? " cup" : ""));
  }
  std::vector<Scorable> corpus;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    corpus.push_back(view(texts[i], texts[i]));  // the text is its own id
  }
  KeywordScorer scorer;
  scorer.fit(corpus);
  for (const std::string& query : {std::string("tea"), std::string("w3 w399 cup zebra w3"),
                                   std::string("zebra"), long_query}) {
    for (const Scorable& entry : corpus) {
      const double fresh = scorer.score(plan_for(query), {.content = entry.content});
      EXPECT_EQ(scorer.score(plan_for(query), entry), fresh) << query << " / " << entry.content;
    }
  }
  EXPECT_GT(scorer.score(plan_for(long_query), corpus[7]), 0.0);
}

// A scorer refitted after other fits scores exactly as one fitted once: the token caches it
// carries over (and the statistics it reuses for the same entries) change nothing.
TEST(KeywordScorer, RefitsScoreAsAFreshFit) {
  const std::vector<Scorable> first{view("1", "tea cup"), view("2", "green tea"),
                                    view("2", "green tea"), view("3", "black coffee pot"),
                                    view("4", "cup of tea")};
  struct Case {
    const char* name;
    std::vector<Scorable> refit;
  };
  const std::vector<Case> cases{
      {"the same entries", first},
      {"reordered", {first[4], first[2], first[0], first[3], first[1]}},
      {"a changed content", {view("1", "coffee cup"), first[1], first[2], first[3], first[4]}},
      {"one dropped, one new", {first[0], first[1], first[2], view("5", "tea pot"), first[4]}},
      {"the same ids, other repetitions", {first[0], first[1], first[3], first[3], first[4]}},
      {"an entry without id", {first[0], first[1], first[2], first[3], {.content = "tea"}}},
      {"a repeated id with two contents", {first[0], view("1", "pot"), first[1], first[3]}},
  };
  const std::vector<Scorable> probes{view("1", "tea cup"),          view("1", "coffee cup"),
                                     view("3", "black coffee pot"), view("5", "tea pot"),
                                     view("9", "tea tea cup"),      {.content = "green pot"}};
  for (const bool bm25 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bm25 ? " bm25" : ""));
      KeywordScorer refitted(bm25);
      refitted.fit(first);
      for (const char* query : {"tea", "coffee cup pot"}) refitted.score(plan_for(query), first[0]);
      refitted.fit(c.refit);
      KeywordScorer fresh(bm25);
      fresh.fit(c.refit);
      for (const char* query : {"tea", "coffee cup pot", "green zebra"}) {
        for (const Scorable& probe : probes) {
          EXPECT_EQ(refitted.score(plan_for(query), probe), fresh.score(plan_for(query), probe))
              << query << " / " << probe.content;
        }
      }
    }
  }
}

// Many fits of different entries keep only the latest fit's tokens and entries, and scoring
// stays right once the scorer drops the tokens of entries long gone.
TEST(KeywordScorer, CachesOnlyTheLatestFit) {
  for (const bool bm25 : {false, true}) {
    SCOPED_TRACE(bm25 ? "bm25" : "plain");
    KeywordScorer scorer(bm25);
    std::vector<std::string> texts;
    std::vector<Scorable> corpus;
    for (int fit = 0; fit < 30; ++fit) {
      texts.clear();
      for (int i = 0; i < 100; ++i) {
        texts.push_back("id" + std::to_string(fit * 100 + i));
        texts.push_back("shared w" + std::to_string(fit * 100 + i) + " w" + std::to_string(i % 7));
      }
      corpus.clear();
      for (std::size_t i = 0; i < texts.size(); i += 2)
        corpus.push_back(view(texts[i], texts[i + 1]));
      scorer.fit(corpus);
      EXPECT_EQ(scorer.cached_entries(), 100u);
      // Scored between fits too, so that what a score builds from one fit meets the next.
      KeywordScorer fresh(bm25);
      fresh.fit(corpus);
      const std::string query = "w3 shared w" + std::to_string(fit * 100 + 42);
      for (const Scorable& probe : {corpus[42], corpus[3], view("id0", "shared w0 w0")}) {
        EXPECT_EQ(scorer.score(plan_for(query), probe), fresh.score(plan_for(query), probe));
      }
    }
    KeywordScorer fresh(bm25);
    fresh.fit(corpus);
    for (const char* query : {"shared w2999 w3", "w5 w0 shared", "w1"}) {
      for (const Scorable& probe : {corpus[99], corpus[3], view("id0", "shared w0 w0")}) {
        EXPECT_EQ(scorer.score(plan_for(query), probe), fresh.score(plan_for(query), probe));
      }
    }
  }
}

TEST(EntityAndConceptScorers, SubstringShares) {
  struct Case {
    std::vector<std::string> items;
    std::string content;
    double expected;
  };
  for (const Case& c :
       {Case{{"Paris", "Eiffel Tower", "Louvre"}, "We saw the eiffel tower in PARIS.", 2.0 / 3.0},
        Case{{"art"}, "a party", 1.0}, Case{{"x", "x"}, "x", 1.0}, Case{{"x", "y"}, "x", 0.5},
        Case{{}, "x", 0.0}, Case{{""}, "", 1.0}, Case{{"ÉCOLE"}, "une école", 1.0},
        // Long texts are searched several positions at a time: matches at the start, across
        // and after the blocks, near misses sharing first and last letters, control bytes
        // around a match, an item longer than the text.
        Case{{"w7919", "w15838", "w7", "tail end", "w79x9", "W1583", "a much longer item"},
             "w7 w79 w791 w7919 w70009 w1 w15 w158 w1583 w15838 TAIL END",
             5.0 / 7.0},
        Case{{"ab", "b\1a", "x\1"}, "\1\1a\1b\1\1\1\1\1\1b\1a", 1.0 / 3.0},
        Case{{"abcdefghij"}, "abc", 0.0}}) {
    SCOPED_TRACE(c.content);
    const Scorable entry{.content = c.content};
    EXPECT_DOUBLE_EQ(EntityScorer().score(plan_for("", c.items), entry), c.expected);
    EXPECT_DOUBLE_EQ(ConceptScorer().score(plan_for("", {}, c.items), entry), c.expected);
  }
}

TEST(RecencyScorer, DecayAndNeutralCases) {
  const host::Timestamp now = memory_now();
  const MemoryPlan plan;
  const RecencyScorer scorer;
  auto at = [](host::Timestamp t) { return Scorable{.created_at = t}; };
  EXPECT_NEAR(scorer.score(plan, at(now.minus_ms(365 * 86400e3))), std::exp(-1.0), 1e-6);
  EXPECT_NEAR(scorer.score(plan, at(now.minus_ms(7 * 86400e3)), 7.0), std::exp(-1.0), 1e-6);
  EXPECT_NEAR(scorer.score(plan, at(now)), 1.0, 1e-6);
  EXPECT_EQ(scorer.score(plan, at(now.plus_ms(3600e3))), 1.0);
  EXPECT_EQ(scorer.score(plan, at(host::Timestamp::naive(3000, 1, 1)), 1.0), 1.0);
  EXPECT_EQ(scorer.score(plan, at(min_entry_time())), 0.5);
  EXPECT_EQ(scorer.score(plan, at(host::Timestamp::naive(1, 1, 1, 0, 0, 1))), 0.0);
  EXPECT_EQ(scorer.score(plan, at(now.as_aware())), 0.5);
  EXPECT_EQ(scorer.score(plan, at(now), 0.0), 0.5);
  EXPECT_EQ(RecencyScorer(0).score(plan, at(now)), 0.5);

  struct Case {
    std::string text;
    std::optional<host::Timestamp> expected;  // absent: the minimum
  };
  for (const Case& c : {Case{"2024-05-01T09:30:00", host::Timestamp::naive(2024, 5, 1, 9, 30)},
                        Case{"2024-05-01T09:30:00+00:00", host::Timestamp::utc(2024, 5, 1, 9, 30)},
                        Case{"yesterday", {}}, Case{"", {}}}) {
    SCOPED_TRACE(c.text);
    const Scorable entry{.timestamp = c.text};
    EXPECT_EQ(entry_time(entry), c.expected.value_or(min_entry_time()));
  }
  EXPECT_EQ(entry_time(Scorable{}), min_entry_time());
  EXPECT_EQ(scorer.score(plan, Scorable{.timestamp = "2024-05-01T09:30:00+00:00"}), 0.5);
}

TEST(CompositeScorer, TotalsAndBreakdown) {
  const MemoryPlan empty;
  CompositeScorer scorer;
  auto [total, breakdown] = scorer.score(empty, Scorable{});
  EXPECT_NEAR(total, 0.04, 1e-12);
  EXPECT_EQ(breakdown.recency, 0.5);
  EXPECT_EQ(breakdown.entity + breakdown.concept_ + breakdown.keyword + breakdown.embedding +
                breakdown.llm,
            0.0);
  EXPECT_EQ(breakdown.weights, (WeightMap{{"entity", 0.3},
                                          {"concept", 0.4},
                                          {"keyword", 0.2},
                                          {"recency", 0.1},
                                          {"importance", 0.2},
                                          {"retrieval_boost", 1.0}}));

  // Every signal at 1.0: query, entity and concept all "tea", created now.
  const MemoryPlan full = plan_for("tea", {"tea"}, {"tea"});
  const host::Timestamp now = memory_now();
  auto entry = [&](MemoryType type, double importance) {
    return Scorable{.id = "1",
                    .content = "tea",
                    .memory_type = type,
                    .created_at = now,
                    .importance_score = importance};
  };
  const auto capped = scorer.score(full, entry(MemoryType::FACT, 1.0));
  EXPECT_EQ(capped.first, 1.0);
  EXPECT_EQ(capped.second.total, 1.0);
  EXPECT_EQ(capped.second.weights.at("retrieval_boost"), 1.2);

  // Relevance 0.5 (entity found, concept not) with importance 0.5 on a preference: 0.5 * 1.3.
  const Scorable half{.content = "tea",
                      .memory_type = MemoryType::PREFERENCE,
                      .created_at = now,
                      .importance_score = 0.5};
  EXPECT_NEAR(CompositeScorer(ScoringPolicy{0.5, 0.5, 0.0, 0.0, 0.0, 0.2})
                  .score(plan_for("", {"tea"}, {"coffee"}), half)
                  .first,
              0.65, 1e-12);

  // Importance alone still reports every signal; without importance the total is relevance.
  const auto importance_only = CompositeScorer(ScoringPolicy{.importance_weight = 1.0})
                                   .score(full, entry(MemoryType::EVENT, 0.3));
  EXPECT_NEAR(importance_only.first, 0.3, 1e-12);
  EXPECT_EQ(importance_only.second.keyword, 1.0);
  EXPECT_NEAR(CompositeScorer(ScoringPolicy{.importance_weight = 0.0})
                  .score(plan_for("", {"tea"}), entry(MemoryType::EVENT, 0.9))
                  .first,
              0.3 + 0.1, 1e-6);
  EXPECT_EQ(CompositeScorer(ScoringPolicy{.entity_weight = -5.0})
                .score(full, entry(MemoryType::FACT, 0.0))
                .first,
            0.0);

  const auto working = scorer.score(
      empty, Scorable{.memory_type = MemoryType::WORKING, .created_at = now.minus_ms(86400e3)});
  EXPECT_NEAR(working.second.recency, std::exp(-1.0), 1e-6);
  const auto untyped = scorer.score(empty, Scorable{.created_at = now.minus_ms(86400e3)});
  EXPECT_NEAR(untyped.second.recency, std::exp(-1.0 / 90.0), 1e-6);
}

}  // namespace
}  // namespace korvel::memory
