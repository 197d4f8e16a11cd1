// What every model-calling block shares: a cancelled caller is never turned into a fallback.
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
    EXPECT_TRUE(async::run(test_support::cancelled_after(start(), 10.0), {.virtual_time = true}));
    EXPECT_GE(provider->started, 1);
    // The global search's map calls are all cancelled with it.
    EXPECT_EQ(provider->cancelled, provider->started);
    EXPECT_TRUE(capture.records().empty());
  }
}

}  // namespace
}  // namespace korvel::rag
