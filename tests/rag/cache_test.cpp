#include "korvel/rag/cache.hpp"

#include <gtest/gtest.h>

#include "hand_built.hpp"
#include "korvel/async/event.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::rag {
namespace {

using test::candidate;
using test::List;

constexpr const char* LOGGER = "korvel.rag.cache";
const std::string DEFAULT_PREFIX =
    "kr:query:2f2d9de35f25e2c181e0595e6a7c0d707922fa20b522f67635d2359c19f66f75:";

// A retrieval that counts its runs and answers fresh records each time.
struct CountingRetrieval {
  int runs = 0;
  CandidatesByProvider answer() {
    ++runs;
    CandidatesByProvider found;
    found.insert_or_assign("web", List{candidate("Lyon lies on the Rhone.", 0.8, "d1", "web"),
                                       candidate("Lyon has two rivers.", 0.4, "d2", "web")});
    found.insert_or_assign("notes", List{});
    return found;
  }
};

async::Task<CandidatesByProvider> counted(CountingRetrieval* retrieval) {
  co_return retrieval->answer();
}

RetrievalAction action_of(CountingRetrieval& retrieval) {
  return [&retrieval]() { return counted(&retrieval); };
}

async::Task<CandidatesByProvider> nothing_answered() { co_return CandidatesByProvider{}; }

async::Task<CandidatesByProvider> failing_retrieval() {
  throw RuntimeError("index offline");
  co_return CandidatesByProvider{};
}

// How a broken cache's failing operations end.
enum class Breakage { ERROR, OWN_CANCEL, HANG };

// A cache whose reads, writes or both fail: with an error, with the CancelledError of a worker the
// cache stopped itself, or by never answering.
class BrokenCache : public foundation::cache::MemoryCache {
 public:
  BrokenCache(bool reads_fail, bool writes_fail, Breakage breakage = Breakage::ERROR)
      : reads_fail_(reads_fail), writes_fail_(writes_fail), breakage_(breakage) {}

  async::Task<foundation::cache::CachedValue> get(std::string_view key) override {
    if (reads_fail_) co_await fail("redis down");
    co_return co_await MemoryCache::get(key);
  }
  async::Task<void> set(std::string key, Value value, std::optional<double> ttl) override {
    if (writes_fail_) co_await fail("disk full");
    co_await MemoryCache::set(std::move(key), std::move(value), ttl);
  }

 private:
  async::Task<void> fail(std::string message) const {
    if (breakage_ == Breakage::OWN_CANCEL) co_await test_support::stop_own_worker();
    if (breakage_ == Breakage::HANG) co_await async::sleep(3'600'000.0);
    throw RuntimeError(message);
  }

  bool reads_fail_;
  bool writes_fail_;
  Breakage breakage_;
};

TEST(RAGCacheIntegration, KeysAreTheTenantPrefixAndADigestOfTheSortedSettings) {
  struct Case {
    std::string query;
    RAGCacheRequest request;
    std::string key;
  };
  const std::vector<Case> cases = {
      // {"policy": null, "query": "abc", "top_k": 5}
      {"abc", {}, DEFAULT_PREFIX + "rag:7689930c8e76c5fa"},
      // {"policy": null, "query": "caf\u00e9 \ud83d\ude00 \"q\"\n", "top_k": 5}
      {"caf\u00e9 \U0001F600 \"q\"\n", {}, DEFAULT_PREFIX + "rag:07a7f09c536fb193"},
      // a policy hash "null" is a string, not the absent hash
      {"abc", {.policy_hash = "null"}, DEFAULT_PREFIX + "rag:ec34ed7a417261d9"},
      {"abc",
       {.tenant = "acme"},
       "kr:query:822b33ad87c148a0a20a5ba7cd5ebcaa68d36a18e7aad165554903f52ca82757:rag:"
       "7689930c8e76c5fa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(RAGCacheIntegration::make_key(c.query, c.request), c.key);
  }
  EXPECT_NE(RAGCacheIntegration::make_key("abc", {.top_k = 6}),
            RAGCacheIntegration::make_key("abc", {}));
  EXPECT_THROW(RAGCacheIntegration::make_key("abc", {.tenant = "__default__"}), ValueError);
}

TEST(RAGCacheIntegration, WithoutAProviderEveryCallRetrieves) {
  CountingRetrieval retrieval;
  RAGCacheIntegration cache;
  async::run([&]() -> async::Task<void> {
    co_await cache.get_or_retrieve("abc", action_of(retrieval), {.tenant = "__default__"});
    co_await cache.get_or_retrieve("abc", action_of(retrieval), {.tenant = "__default__"});
  }());
  EXPECT_EQ(retrieval.runs, 2);
}

TEST(RAGCacheIntegration, AHitRebuildsFreshRecordsEveryTime) {
  CountingRetrieval retrieval;
  auto memory = std::make_shared<foundation::cache::MemoryCache>();
  RAGCacheIntegration cache(memory, 120);
  auto log = logging::get_named_logger(LOGGER);
  const auto previous = log->level();
  log->set_level(logging::Level::DEBUG);
  logging::LogCapture capture;
  auto [first, second, third] = async::run(
      [&]() -> async::Task<
                std::tuple<CandidatesByProvider, CandidatesByProvider, CandidatesByProvider>> {
        CandidatesByProvider a = co_await cache.get_or_retrieve("abc", action_of(retrieval));
        // A later step rescoring what it was given must not reach the cached entry.
        a.at("web")[0]->score = 99.0;
        CandidatesByProvider b = co_await cache.get_or_retrieve("abc", action_of(retrieval));
        b.at("web")[0]->score = -1.0;
        CandidatesByProvider c = co_await cache.get_or_retrieve("abc", action_of(retrieval));
        co_return std::tuple{std::move(a), std::move(b), std::move(c)};
      }());
  log->set_level(previous);
  EXPECT_EQ(retrieval.runs, 1);
  EXPECT_EQ(memory->entry(RAGCacheIntegration::make_key("abc", {}))->ttl, 120.0);
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third.at("notes").size(), 0u);  // an empty list is kept and served
  ASSERT_EQ(third.at("web").size(), 2u);
  EXPECT_EQ(*third.at("web")[0], (RetrievalCandidate{.content = "Lyon lies on the Rhone.",
                                                     .score = 0.8,
                                                     .source_id = "web",
                                                     .document_id = "d1"}));
  EXPECT_NE(second.at("web")[0], third.at("web")[0]);
  EXPECT_EQ(
      test_support::messages_from(capture, LOGGER),
      (std::vector<std::string>{"RAG cache hit for query: abc", "RAG cache hit for query: abc"}));
}

TEST(RAGCacheIntegration, CacheFailuresActAsAMissAndNeverReachTheCaller) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    struct Case {
      bool reads_fail;
      bool writes_fail;
      Breakage breakage;
      std::vector<std::string> warnings;
    };
    // A CancelledError of the cache's own while nobody cancelled the caller is a failure too.
    const std::vector<Case> cases = {
        {true,
         false,
         Breakage::ERROR,
         {"RAG cache read failed: redis down", "RAG cache read failed: redis down"}},
        {false,
         true,
         Breakage::ERROR,
         {"RAG cache write failed: disk full", "RAG cache write failed: disk full"}},
        {true, false, Breakage::OWN_CANCEL, {"RAG cache read failed: ", "RAG cache read failed: "}},
        {false,
         true,
         Breakage::OWN_CANCEL,
         {"RAG cache write failed: ", "RAG cache write failed: "}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.warnings.front());
      CountingRetrieval retrieval;
      RAGCacheIntegration cache(
          std::make_shared<BrokenCache>(c.reads_fail, c.writes_fail, c.breakage));
      logging::LogCapture capture;
      const CandidatesByProvider found = async::run(
          test_support::by_caller(handled_before, [&]() -> async::Task<CandidatesByProvider> {
            co_await cache.get_or_retrieve("abc", action_of(retrieval));
            co_return co_await cache.get_or_retrieve("abc", action_of(retrieval));
          }()));
      EXPECT_EQ(retrieval.runs, 2);
      EXPECT_EQ(found.at("web").size(), 2u);
      EXPECT_EQ(test_support::messages_from(capture, LOGGER), c.warnings);
    }
  }
}

TEST(RAGCacheIntegration, ACancelOfTheCallerDuringACacheCallCancelsTheCall) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    for (const auto& [reads_fail, writes_fail] : {std::pair{true, false}, std::pair{false, true}}) {
      CountingRetrieval retrieval;
      RAGCacheIntegration cache(
          std::make_shared<BrokenCache>(reads_fail, writes_fail, Breakage::HANG));
      logging::LogCapture capture;
      EXPECT_TRUE(
          async::run(test_support::cancelled_after(
                         test_support::by_caller(
                             handled_before, cache.get_or_retrieve("abc", action_of(retrieval))),
                         10.0),
                     {.virtual_time = true}));
      EXPECT_TRUE(test_support::messages_from(capture, LOGGER).empty());
    }
  }
}

TEST(RAGCacheIntegration, StoresNeitherFailedRetrievalsNorOutages) {
  auto memory = std::make_shared<foundation::cache::MemoryCache>();
  RAGCacheIntegration cache(memory);
  EXPECT_THROW(async::run(cache.get_or_retrieve("abc", failing_retrieval)), RuntimeError);
  const CandidatesByProvider none = async::run(cache.get_or_retrieve("abc", nothing_answered));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(memory->size(), 0);

  EXPECT_THROW(
      async::run(cache.get_or_retrieve("abc", nothing_answered, {.tenant = "__default__"})),
      ValueError);
}

TEST(RAGCacheIntegration, TheKnowledgeInvalidatorDropsOnlyThatTenantsResults) {
  CountingRetrieval acme;
  CountingRetrieval beta;
  auto memory = std::make_shared<foundation::cache::MemoryCache>();
  RAGCacheIntegration cache(memory);
  runtime::knowledge::KnowledgeCacheInvalidator invalidator(memory);
  async::run([&]() -> async::Task<void> {
    co_await cache.get_or_retrieve("abc", action_of(acme), {.tenant = "acme"});
    co_await cache.get_or_retrieve("abc", action_of(beta), {.tenant = "beta"});
    co_await invalidator.on_delete("c1", "acme");
    co_await cache.get_or_retrieve("abc", action_of(acme), {.tenant = "acme"});
    co_await cache.get_or_retrieve("abc", action_of(beta), {.tenant = "beta"});
  }());
  EXPECT_EQ(acme.runs, 2);
  EXPECT_EQ(beta.runs, 1);
}

// A knowledge change whose invalidation lands while a miss is being filled: the result read
// before it must not outlive it in the cache, whether the invalidation comes while the retrieval
// runs or while the result is on its way into the cache.
TEST(RAGCacheIntegration, AResultReadBeforeAnInvalidationIsNotServedAfterIt) {
  // Holds the first call at its retrieval or at its cache write until the delete is invalidated.
  class GatedCache : public foundation::cache::MemoryCache {
   public:
    bool gate_writes = false;
    async::Event reached, released;
    async::Task<void> set(std::string key, Value value, std::optional<double> ttl) override {
      if (gate_writes) {
        reached.set();
        co_await released.wait();
      }
      co_await MemoryCache::set(std::move(key), std::move(value), ttl);
    }
  };
  for (const bool during_write : {false, true}) {
    SCOPED_TRACE(during_write ? "invalidated during the cache write"
                              : "invalidated during retrieval");
    auto memory = std::make_shared<GatedCache>();
    memory->gate_writes = during_write;
    RAGCacheIntegration cache(memory);
    runtime::knowledge::KnowledgeCacheInvalidator invalidator(memory);
    CountingRetrieval retrieval;
    auto gated_retrieval = [&]() -> async::Task<CandidatesByProvider> {
      CandidatesByProvider found = retrieval.answer();
      if (!during_write) {
        memory->reached.set();
        co_await memory->released.wait();
      }
      co_return found;
    };
    async::run([&]() -> async::Task<void> {
      auto first = async::spawn(cache.get_or_retrieve("abc", gated_retrieval, {.tenant = "acme"}));
      co_await memory->reached.wait();
      co_await invalidator.on_delete("c1", "acme");
      memory->released.set();
      EXPECT_EQ((co_await first).get("web")->size(), 2u);
      co_await cache.get_or_retrieve("abc", action_of(retrieval), {.tenant = "acme"});
    }());
    EXPECT_EQ(retrieval.runs, 2);
  }
}

TEST(RAGCacheIntegration, APolicyThatPlansOtherProvidersIsNeverServedTheirResults) {
  const Value policy{{"blocked_providers", Value::array({"web"})}};
  const std::string open_hash = rag_policy_hash(nullptr, {"web", "notes"}, std::nullopt);
  const std::string blocked_hash = rag_policy_hash(policy, {"notes"}, std::nullopt);
  EXPECT_EQ(open_hash.size(), 64u);
  EXPECT_NE(open_hash, blocked_hash);
  EXPECT_NE(rag_policy_hash(nullptr, {"web"}, 100), rag_policy_hash(nullptr, {"web"}, 200));

  CountingRetrieval retrieval;
  RAGCacheIntegration cache(std::make_shared<foundation::cache::MemoryCache>());
  async::run([&]() -> async::Task<void> {
    co_await cache.get_or_retrieve("abc", action_of(retrieval), {.policy_hash = open_hash});
    co_await cache.get_or_retrieve("abc", action_of(retrieval), {.policy_hash = blocked_hash});
  }());
  EXPECT_EQ(retrieval.runs, 2);
}

}  // namespace
}  // namespace korvel::rag
