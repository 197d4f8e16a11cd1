// What every model-calling block shares: a cancelled caller is never turned into a fallback, and a
// call's own CancelledError is a failed call like any other.
#include <gtest/gtest.h>

#include <functional>

#include "hand_built.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/rag/expansion.hpp"
#include "korvel/rag/global_search.hpp"
#include "korvel/rag/relevance.hpp"
#include "korvel/rag/rewrite.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancelling_provider.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::rag {
namespace {

// Answers nothing for an hour, counting the calls started and those cancelled.
class HangingProvider : public test_support::ScriptedProvider {
 public:
  int started = 0;
  int cancelled = 0;

 protected:
  async::Task<std::string> do_complete(std::string, providers::CompleteOptions) override {
    ++started;
    try {
      co_await async::sleep(3'600'000.0);
    } catch (const async::CancelledError&) {
      ++cancelled;
      throw;
    }
    co_return "0.9 | fine";
  }
};

template <class T>
async::Task<void> discard(async::Task<T> task) {
  co_await std::move(task);
}

TEST(RagModelCalls, CancellationPassesThroughEveryBlock) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    auto provider = std::make_shared<HangingProvider>();
    auto store = std::make_shared<runtime::knowledge::community::InMemoryCommunityStore>();
    for (const char* id : {"a", "b", "c"}) {
      async::run(store->upsert_community({.id = id, .level = 2}));
      async::run(store->upsert_report({.community_id = id, .level = 2, .title = id}));
    }
    LLMRelevanceGrader grader(provider);
    QueryRewriter rewriter(nullptr, provider);
    MultiQueryExpander multi(provider);
    HyDEExpander hyde(provider);
    StepBackExpander step_back(provider);
    GlobalSearchEngine global(provider, store);
    const std::vector<CandidatePtr> candidates{test::candidate("passage", 0.5)};

    const std::vector<std::pair<std::string, std::function<async::Task<void>()>>> blocks = {
        {"grade", [&] { return discard(grader.grade("q", candidates)); }},
        {"rewrite", [&] { return discard(rewriter.rewrite("q", "missing")); }},
        {"multi-query", [&] { return discard(multi.expand("q")); }},
        {"hyde", [&] { return discard(hyde.expand("q")); }},
        {"step-back", [&] { return discard(step_back.expand("q")); }},
        {"global search", [&] { return discard(global.search("q")); }},
    };
    for (const auto& [name, start] : blocks) {
      SCOPED_TRACE(name);
      provider->started = provider->cancelled = 0;
      logging::LogCapture capture;
      EXPECT_TRUE(async::run(
          test_support::cancelled_after(test_support::by_caller(handled_before, start()), 10.0),
          {.virtual_time = true}));
      EXPECT_GE(provider->started, 1);
      // The global search's map calls are all cancelled with it.
      EXPECT_EQ(provider->cancelled, provider->started);
      EXPECT_TRUE(capture.records().empty());
    }
  }
}

// Nobody cancelled the caller: each block answers as after any failed call and logs its warning.
TEST(RagModelCalls, ACallsOwnCancelTakesEachBlocksFallback) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    auto provider = std::make_shared<test_support::OwnCancellingProvider>();
    auto store = std::make_shared<runtime::knowledge::community::InMemoryCommunityStore>();
    async::run(store->upsert_community({.id = "a", .level = 2}));
    async::run(store->upsert_report({.community_id = "a", .level = 2, .title = "a"}));
    LLMRelevanceGrader grader(provider);
    QueryRewriter rewriter(nullptr, provider);
    MultiQueryExpander multi(provider);
    HyDEExpander hyde(provider);
    StepBackExpander step_back(provider);
    GlobalSearchEngine global(provider, store);
    const std::vector<CandidatePtr> candidates{test::candidate("passage", 0.5)};
    const auto texts =
        [](async::Task<std::vector<std::string>> expanded) -> async::Task<std::string> {
      co_return std::to_string((co_await std::move(expanded)).size()) + " texts";
    };
    struct Block {
      std::string name;
      std::vector<std::optional<std::string>> replies;
      std::function<async::Task<std::string>()> answer;  // the block's answer, as text
      std::string expected;
      std::string logger;
      std::string warning;
    };
    const std::vector<Block> blocks = {
        {"grade",
         {std::nullopt},
         [&]() -> async::Task<std::string> {
           co_return (co_await grader.grade("q", candidates)).reason;
         },
         "grader_unavailable",
         "korvel.rag.relevance",
         "relevance grader failed"},
        {"rewrite",
         {std::nullopt},
         [&]() -> async::Task<std::string> {
           co_return (co_await rewriter.rewrite("q", "missing")).value_or("none");
         },
         "none",
         "korvel.rag.rewrite",
         "query rewrite failed"},
        {"multi-query",
         {std::nullopt},
         [&] { return texts(multi.expand("q")); },
         "0 texts",
         "korvel.rag.expansion",
         "multi-query expansion failed"},
        {"hyde",
         {std::nullopt},
         [&] { return texts(hyde.expand("q")); },
         "0 texts",
         "korvel.rag.expansion",
         "HyDE expansion failed"},
        {"step-back",
         {std::nullopt},
         [&] { return texts(step_back.expand("q")); },
         "0 texts",
         "korvel.rag.expansion",
         "step-back expansion failed"},
        {"global reduce",
         {R"({"answer": "best partial", "score": 70})", std::nullopt},
         [&]() -> async::Task<std::string> { co_return (co_await global.search("q")).answer; },
         "best partial",
         "korvel.rag.global_search",
         "global reduce failed; using best partial"},
    };
    for (const Block& block : blocks) {
      SCOPED_TRACE(block.name);
      provider->prompts.clear();
      provider->replies = block.replies;
      logging::LogCapture capture;
      EXPECT_EQ(async::run(test_support::by_caller(handled_before, block.answer())),
                block.expected);
      const auto records = test_support::records_from(capture, block.logger);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].message, block.warning);
      EXPECT_EQ(records[0].extra["error_type"], "CancelledError");
    }
  }
}

}  // namespace
}  // namespace korvel::rag
