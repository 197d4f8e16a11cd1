#include <gtest/gtest.h>

#include <filesystem>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/infrastructure/local_models/text_encoder.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/reranker.hpp"
#include "korvel/memory/reranker/internal/cross_encoder_probe.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "peers/chat_completions_peer.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancelling_provider.hpp"
#include "support/retrieval_fakes.hpp"
#include "support/scripted_provider.hpp"
#include "support/silent_provider.hpp"
#if KORVEL_WITH_TORCH
#include "infrastructure/fixtures/tiny_torch_models.hpp"
#endif

namespace korvel::memory::reranker {
namespace {

using korvel::test_support::messages_from;
using testing::day;
using testing::event;
using testing::FixedEmbedder;
using testing::ids_of;

RetrievalResult hit(const backend::RecordRef& record, double score = 0.5) {
  return {.entry = record,
          .score = score,
          .strategy = StrategyType::HYBRID,
          .breakdown = {.keyword = 0.6, .embedding = 0.7, .total = 0.9},
          .metadata = {{"k", 1}}};
}

// With `handled_before`, by a caller that handled a cancel of its own before.
std::vector<RetrievalResult> rerank(MemoryReranker& reranker, std::string query,
                                    std::vector<RetrievalResult> results,
                                    bool handled_before = false) {
  return async::run(test_support::by_caller(handled_before,
                                            reranker.rerank(std::move(query), std::move(results))));
}

TEST(KeywordReranker, IdfWeightedCoverage) {
  const auto later = event("later", "alpha beta", day(1, 2));
  const auto earlier = event("earlier", "alpha", day(1, 1));
  KeywordReranker reranker;
  const double partial = std::log(1.2) / (std::log(1.2) + std::log(2.0));

  auto covered = rerank(reranker, "Alpha beta alpha", {hit(earlier), hit(later)});
  EXPECT_EQ(ids_of(covered), (std::vector<std::string>{"later", "earlier"}));
  EXPECT_EQ(covered[0].score, 1.0);
  EXPECT_DOUBLE_EQ(covered[1].score, 0.2082559308114424);
  EXPECT_DOUBLE_EQ(partial, 0.2082559308114424);
  // Only the embedding signal survives; entry, strategy and metadata are untouched.
  EXPECT_EQ(
      covered[1].breakdown,
      (ScoreBreakdown{.keyword = covered[1].score, .embedding = 0.7, .total = covered[1].score}));
  EXPECT_EQ(covered[1].strategy, StrategyType::HYBRID);
  EXPECT_EQ(covered[1].metadata, (Value{{"k", 1}}));

  // A term no result holds weighs as the rarest one that occurs: equal scores, older first.
  auto unmatched = rerank(reranker, "alpha zeta", {hit(later), hit(earlier)});
  EXPECT_EQ(ids_of(unmatched), (std::vector<std::string>{"earlier", "later"}));
  EXPECT_DOUBLE_EQ(unmatched[0].score, 0.2082559308114424);
  EXPECT_DOUBLE_EQ(unmatched[1].score, 0.2082559308114424);

  // Each token of the first result is held by another one too, so the rarest token is found by
  // counting them all: "gamma", held once.
  const double common = std::log(1.0 + 0.5 / 3.5);
  const double rare = std::log(1.0 + 2.5 / 1.5);
  auto counted = rerank(reranker, "alpha zeta",
                        {hit(later), hit(event("twin", "beta alpha", day(1, 3))),
                         hit(event("odd", "alpha gamma", day(1, 4)))});
  EXPECT_EQ(ids_of(counted), (std::vector<std::string>{"later", "twin", "odd"}));
  for (const auto& result : counted) EXPECT_DOUBLE_EQ(result.score, common / (common + rare));

  // No query token: nothing changes.
  auto untouched = rerank(reranker, "?!", {hit(later, 0.1), hit(earlier, 0.2)});
  EXPECT_EQ(untouched, (std::vector{hit(later, 0.1), hit(earlier, 0.2)}));
  EXPECT_TRUE(rerank(reranker, "alpha", {}).empty());

  // Nothing to weigh: every score 0.0, creation order.
  auto empty =
      rerank(reranker, "alpha", {hit(event("b", "!!", day(1, 2))), hit(event("a", "", day(1, 1)))});
  EXPECT_EQ(ids_of(empty), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(empty[0].score, 0.0);
  EXPECT_EQ(empty[0].breakdown.total, 0.0);
}

// Tied scores fall back to creation times, which compare only when of one kind; untied scores
// never compare times, so mixed kinds pass.
TEST(KeywordReranker, TiesCompareTimesOfOneKindOnly) {
  const auto aware = [](RetrievalResult result) {
    result.edit_entry().created_at = result.entry->created_at.as_aware();
    return result;
  };
  const RetrievalResult naive = hit(event("naive", "alpha", day(1, 2)));
  const RetrievalResult older = aware(hit(event("older", "alpha", day(1, 1))));
  const RetrievalResult newer = aware(hit(event("newer", "alpha", day(1, 3))));
  const RetrievalResult other = aware(hit(event("other", "beta", day(1, 1))));
  KeywordReranker reranker;
  EXPECT_EQ(ids_of(rerank(reranker, "alpha", {newer, older})),
            (std::vector<std::string>{"older", "newer"}));
  EXPECT_EQ(ids_of(rerank(reranker, "alpha", {other, naive})),
            (std::vector<std::string>{"naive", "other"}));
  EXPECT_THROW(rerank(reranker, "alpha", {naive, older}), TypeError);
}

TEST(EmbeddingReranker, CosineToTheQuery) {
  const auto same = event("same", "", day(1, 5), 0, std::vector{2.0, 0.0});
  const auto none = event("none", "", day(1, 4));
  const auto opposite = event("opposite", "", day(1, 1), 0, std::vector{-1.0, 0.0});
  const auto wider = event("wider", "", day(1, 2), 0, std::vector{1.0, 0.0, 0.0});
  auto embedder = std::make_shared<FixedEmbedder>(std::vector{1.0, 0.0});
  EmbeddingReranker reranker(embedder);
  const auto results = rerank(reranker, "q", {hit(opposite), hit(none), hit(same), hit(wider)});
  EXPECT_EQ(ids_of(results), (std::vector<std::string>{"same", "wider", "none", "opposite"}));
  EXPECT_EQ(results[0].score, 1.0);
  EXPECT_EQ(results[0].breakdown, (ScoreBreakdown{.embedding = 1.0, .total = 1.0}));
  EXPECT_EQ(results[3].score, -1.0);
  EXPECT_EQ(results[1].breakdown, ScoreBreakdown{});

  EXPECT_TRUE(rerank(reranker, "q", {}).empty());
  EXPECT_EQ(embedder->calls, 2);

  auto unfitted = std::make_shared<FixedEmbedder>(std::vector{1.0, 0.0}, true);
  EmbeddingReranker cannot_embed(unfitted);
  const auto by_age = rerank(cannot_embed, "q", {hit(same), hit(opposite), hit(none)});
  EXPECT_EQ(ids_of(by_age), (std::vector<std::string>{"opposite", "none", "same"}));
  EXPECT_EQ(unfitted->calls, 0);
}

using testing::ScriptedProvider;

TEST(LLMReranker, ReadsTheScoreOutOfAReply) {
  struct Case {
    const char* reply;
    double score;
  };
  for (const Case& c :
       {Case{"score=0.85", 0.85}, Case{"Rating: .7", 0.7}, Case{"RELEVANCE = 1.00", 1.0},
        Case{"0.2 at first, but score: 0.9", 0.9}, Case{"somewhere between 0.3 and 0.6", 0.3},
        Case{"score=1", 0.0}, Case{"score=1.5", 0.5}, Case{"no idea", 0.0}, Case{"", 0.0},
        Case{"score = \u0660.\u0665", 0.5}}) {
    SCOPED_TRACE(c.reply);
    EXPECT_DOUBLE_EQ(LLMReranker::parse_score(c.reply), c.score);
  }
}

TEST(LLMReranker, OneCallPerResultAndAFailedCallScoresZero) {
  const logging::LogCapture capture;
  auto provider = std::make_shared<ScriptedProvider>();
  provider->replies = {"score=0.4", std::nullopt, "score=0.9"};
  LLMReranker reranker(provider);
  const auto first = event("m1", "likes tea", day(1, 1));
  const auto second = event("m2", "likes coffee", day(1, 2));
  const auto third = event("m3", "hot tea", day(1, 3));
  const auto results = rerank(reranker, "tea?", {hit(first), hit(second), hit(third)});
  EXPECT_EQ(ids_of(results), (std::vector<std::string>{"m3", "m1", "m2"}));
  EXPECT_EQ(results[0].breakdown, (ScoreBreakdown{.llm = 0.9, .total = 0.9}));
  EXPECT_EQ(results[2].score, 0.0);
  ASSERT_EQ(provider->prompts.size(), 3u);
  EXPECT_EQ(provider->prompts[0],
            "You are a relevance scoring system. Rate how relevant the following memory is to "
            "the query on a scale from 0.0 to 1.0.\n\nQuery: tea?\n\nMemory: likes tea\n\n"
            "Respond with ONLY a score in the format: score=X.XX");
  EXPECT_EQ(provider->options[2], (Value{{"temperature", 0.0}, {"max_tokens", 1024}}));
  EXPECT_EQ(messages_from(capture, "korvel.memory.reranker.llm"),
            std::vector<std::string>{"LLM scoring failed for entry m2, defaulting to 0.0"});
  EXPECT_TRUE(rerank(reranker, "tea?", {}).empty());
  EXPECT_EQ(provider->prompts.size(), 3u);
}

// Nobody cancelled the search: a scoring call's own CancelledError scores that entry 0.0 like any
// failed call. A cancel of the caller ends the reranking.
TEST(LLMReranker, ACallsOwnCancelScoresZeroTheCallersCancelPasses) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    const logging::LogCapture capture;
    auto provider = std::make_shared<test_support::OwnCancellingProvider>();
    provider->replies = {std::nullopt, "score=0.9"};
    LLMReranker reranker(provider);
    const auto results =
        rerank(reranker, "tea?",
               {hit(event("m1", "likes tea", day(1, 1))), hit(event("m2", "hot tea", day(1, 2)))},
               handled_before);
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"m2", "m1"}));
    EXPECT_EQ(results[1].score, 0.0);
    EXPECT_EQ(messages_from(capture, "korvel.memory.reranker.llm"),
              std::vector<std::string>{"LLM scoring failed for entry m1, defaulting to 0.0"});

    LLMReranker waiting(std::make_shared<test_support::SilentProvider>());
    EXPECT_TRUE(async::run(
        test_support::cancelled_after(
            test_support::by_caller(handled_before,
                                    waiting.rerank("tea?", {hit(event("m3", "tea", day(1, 3)))})),
            10.0),
        {.virtual_time = true}));
    EXPECT_EQ(messages_from(capture, "korvel.memory.reranker.llm").size(), 1u);
  }
}

TEST(LLMReranker, AgainstChatCompletionsPeer) {
  const logging::LogCapture capture;
  korvel::test_support::peers::ChatCompletionsPeer peer("sk-1");
  peer.push({.body = R"({"choices": [{"message": {"content": "score=0.2"}}]})"});
  peer.push({.status = 500, .body = R"({"error": {"message": "down"}})"});
  peer.push({.body = R"({"choices": [{"message": {"content": "Relevance: 0.75"}}]})"});
  providers::OpenAICompatibleOptions options;
  options.api_key = "sk-1";
  options.base_url = peer.base_url() + "/";
  options.max_retries = 1;
  LLMReranker reranker(std::make_shared<providers::OpenAICompatibleProvider>(std::move(options)));
  const auto results =
      rerank(reranker, "tea",
             {hit(event("a", "tea", day(1, 1))), hit(event("b", "coffee", day(1, 2))),
              hit(event("c", "hot tea", day(1, 3)))});
  EXPECT_EQ(ids_of(results), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(results[0].score, 0.75);
  const Value body = peer.requests().at(0).json();
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_EQ(messages_from(capture, "korvel.memory.reranker.llm").size(), 1u);
}

// Gives fixed logits, for answers a real model never gives.
class FixedPairScorer : public infrastructure::local_models::PairScorer {
 public:
  explicit FixedPairScorer(std::vector<double> scores) : scores_(std::move(scores)) {}
  std::vector<double> score(
      const std::vector<std::pair<std::string, std::string>>&) const override {
    return scores_;
  }

 private:
  std::vector<double> scores_;
};

TEST(CrossEncoderReranker, RawModelScoresAndACountMismatchFails) {
  const auto a = event("a", "x", day(1, 2));
  const auto b = event("b", "y", day(1, 1));
  const auto c = event("c", "z", day(1, 3));
  CrossEncoderReranker reranker(std::make_shared<FixedPairScorer>(std::vector{0.1, -3.2, 0.1}));
  const auto results = rerank(reranker, "q", {hit(a), hit(c), hit(b)});
  EXPECT_EQ(ids_of(results), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(results[2].breakdown, (ScoreBreakdown{.llm = -3.2, .total = -3.2}));
  EXPECT_EQ(results[2].score, -3.2);
  EXPECT_THROW(rerank(reranker, "q", {hit(a), hit(b)}), RuntimeError);
}

TEST(CrossEncoderReranker, MissingRuntimeIsProbedOnceAndFallsBack) {
  const logging::LogCapture capture;
  int probes = 0;
  infrastructure::local_models::set_runtime_probe([&probes] {
    ++probes;
    return false;
  });
  internal::reset_cross_encoder_probe();
  CrossEncoderReranker first;
  CrossEncoderReranker second("other");
  infrastructure::local_models::set_runtime_probe({});
  internal::reset_cross_encoder_probe();
  EXPECT_EQ(probes, 1);
  EXPECT_FALSE(first.model_backed());
  EXPECT_EQ(
      messages_from(capture, "korvel.memory.reranker.cross_encoder"),
      std::vector<std::string>(
          2, "cross-encoder unavailable; CrossEncoderReranker falling back to KeywordReranker"));
  const std::vector input{hit(event("a", "alpha beta", day(1, 2))),
                          hit(event("b", "alpha", day(1, 1)))};
  KeywordReranker keyword;
  EXPECT_EQ(rerank(second, "alpha beta", input), rerank(keyword, "alpha beta", input));
}

#if KORVEL_WITH_TORCH
TEST(CrossEncoderReranker, TinyPairModelAndAFailedLoad) {
  const logging::LogCapture capture;
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("korvel-cross-" + uuid4());
  korvel::test_support::tiny_models::write_pair_scorer((root / "cross").string());
  const infrastructure::local_models::LocalModelSettings settings{.models_dir = root.string()};
  CrossEncoderReranker reranker("cross", settings);
  ASSERT_TRUE(reranker.model_backed());
  const auto model = infrastructure::local_models::load_pair_scorer("cross", settings);
  const auto expected = model->score({{"tea", "hot tea"}, {"tea", "cold coffee"}});
  const auto results = rerank(
      reranker, "tea",
      {hit(event("tea", "hot tea", day(1, 1))), hit(event("coffee", "cold coffee", day(1, 1)))});
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    const double logit = r.entry->id == "tea" ? expected[0] : expected[1];
    EXPECT_NEAR(r.score, logit, 1e-6);
    EXPECT_EQ(r.breakdown, (ScoreBreakdown{.llm = r.score, .total = r.score}));
  }
  EXPECT_GE(results[0].score, results[1].score);
  EXPECT_TRUE(messages_from(capture, "korvel.memory.reranker.cross_encoder").empty());

  // A missing model: the loader's two warnings, then the fallback's.
  CrossEncoderReranker missing("absent", settings);
  EXPECT_FALSE(missing.model_backed());
  EXPECT_EQ(messages_from(capture, "korvel.foundation.model_loading").size(), 2u);
  EXPECT_EQ(messages_from(capture, "korvel.memory.reranker.cross_encoder").size(), 1u);
  std::filesystem::remove_all(root);
}
#endif

// A reranker of its own class, as an application registers.
class PinnedReranker : public MemoryReranker {
 public:
  async::Task<std::vector<RetrievalResult>> rerank(std::string,
                                                   std::vector<RetrievalResult> results) override {
    co_return results;
  }
};

TEST(RerankerFactory, CustomDefaultAndFallbackWithDebugEvents) {
  const logging::LogCapture capture;
  RerankerFactory::clear();
  struct Case {
    StrategyType strategy;
    const char* name;
    const char* source;
  };
  for (const Case& c : {Case{StrategyType::KEYWORD, "keyword", "default"},
                        Case{StrategyType::RECENT, "recent", "default"},
                        Case{StrategyType::SEMANTIC, "semantic", "fallback"},
                        Case{StrategyType::RRF, "rrf", "fallback"}}) {
    SCOPED_TRACE(c.name);
    const MemoryPlan plan{.strategy = c.strategy};
    const auto one = RerankerFactory::resolve(plan, true);
    EXPECT_NE(one, RerankerFactory::resolve(plan));
    EXPECT_NE(dynamic_cast<KeywordReranker*>(one.get()), nullptr);
    ASSERT_FALSE(capture.events().empty());
    EXPECT_EQ(capture.events().back().event, "reranker_factory_resolved");
    EXPECT_EQ(capture.events().back().fields,
              (Value{{"strategy", c.name}, {"reranker", "KeywordReranker"}, {"source", c.source}}));
  }
  EXPECT_EQ(capture.events().size(), 4u);

  auto pinned = std::make_shared<PinnedReranker>();
  RerankerFactory::register_(StrategyType::KEYWORD, std::make_shared<PinnedReranker>());
  RerankerFactory::register_(StrategyType::KEYWORD, pinned);
  EXPECT_EQ(RerankerFactory::resolve({.strategy = StrategyType::KEYWORD}, true), pinned);
  EXPECT_EQ(capture.events().back().fields,
            (Value{{"strategy", "keyword"}, {"reranker", "PinnedReranker"}, {"source", "custom"}}));
  RerankerFactory::clear();
  EXPECT_NE(RerankerFactory::resolve({.strategy = StrategyType::KEYWORD}), pinned);
}

}  // namespace
}  // namespace korvel::memory::reranker
