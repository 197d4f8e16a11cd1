#include "korvel/memory/pipeline/navigate.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "memory/pipeline/search_support.hpp"

namespace korvel::memory::pipeline {
namespace {

using testing::record_of;

const host::Timestamp START = host::Timestamp::naive(2024, 5, 1, 12);

// Counts the reads the pipeline makes.
class CountingBackend : public backend::InMemoryBackend {
 public:
  int queries = 0;

 protected:
  async::Task<std::vector<backend::RecordRef>> do_query(backend::QueryOptions options) override {
    ++queries;
    co_return co_await InMemoryBackend::do_query(std::move(options));
  }
};

struct Navigator {
  std::shared_ptr<backend::MemoryBackend> backend;
  NavigatePipeline pipeline;

  explicit Navigator(std::shared_ptr<backend::MemoryBackend> b)
      : backend(b), pipeline(std::make_shared<MemoryReadRepository>(b)) {}

  // Record `n` is created n minutes after START: the higher, the newer.
  void put(int n, auto change) {
    MemoryRecord record = record_of("r" + std::to_string(100 + n));
    record.created_at = START.plus_ms(n * 60'000.0);
    change(record);
    async::run(backend->put(std::move(record)));
  }
  void put(int n) {
    put(n, [](MemoryRecord&) {});
  }
  PipelineResult navigate(NavigateRequest request) {
    if (!request.context) request.context = TenantContext{.tenant_id = "acme"};
    return async::run(pipeline.execute(request));
  }
};

std::vector<std::string> keys_of(const PipelineResult& result) {
  EXPECT_TRUE(result.success) << result.error.value_or("");
  std::vector<std::string> keys;
  if (result.window()) {
    for (const auto& fact : result.window()->facts) keys.push_back(fact.key);
  }
  return keys;
}

std::vector<std::shared_ptr<backend::MemoryBackend>> backends() {
  return {std::make_shared<backend::InMemoryBackend>(), std::make_shared<backend::SQLiteBackend>()};
}

TEST(NavigatePipeline, ALimitBelowOneFailsWithoutARead) {
  for (std::int64_t limit : {0, -3}) {
    auto backend = std::make_shared<CountingBackend>();
    Navigator navigator(backend);
    const PipelineResult result = navigator.navigate({.limit = limit});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "limit must be >= 1, got " + std::to_string(limit));
    EXPECT_EQ(result.error_code, "INVALID_LIMIT");
    EXPECT_EQ(backend->queries, 0);
  }
  const std::vector<std::pair<std::int64_t, std::int64_t>> sizes = {
      {1, 21}, {5, 21}, {6, 25}, {10, 41}, {50, 201}};
  for (auto [limit, rows] : sizes) EXPECT_EQ(navigation_fetch_limit(limit), rows) << limit;
}

TEST(NavigatePipeline, NumbersTheNewestLiveFactsAndSaysWhetherOlderOnesFollow) {
  for (const auto& backend : backends()) {
    SCOPED_TRACE(backend->class_name());
    Navigator navigator(backend);
    for (int n = 0; n < 30; ++n) navigator.put(n);
    const PipelineResult result = navigator.navigate({.limit = 5});
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"r129", "r128", "r127", "r126", "r125"}));
    EXPECT_TRUE(result.window()->has_older);
    EXPECT_EQ(result.window()->facts[4].position, 5);
    EXPECT_EQ(result.metadata, (Value{{"results_count", 5}}));

    const PipelineResult last =
        navigator.navigate({.limit = 5, .before = START.plus_ms(5 * 60'000.0)});
    EXPECT_EQ(keys_of(last), (std::vector<std::string>{"r104", "r103", "r102", "r101", "r100"}));
    EXPECT_FALSE(last.window()->has_older);
  }
}

TEST(NavigatePipeline, SkipsDeadRowsAndFetchesOnPastAWindowOfThem) {
  for (const auto& backend : backends()) {
    SCOPED_TRACE(backend->class_name());
    Navigator navigator(backend);
    navigator.put(0, [](auto& r) { r.source_type = "Inferred"; });  // letter case differs: shown
    navigator.put(1);
    navigator.put(2, [](auto& r) { r.needs_review = true; });  // awaiting review: still shown
    for (int n = 3; n < 30; ++n) {
      navigator.put(n, [n](auto& r) {
        r.is_deleted = n % 3 == 0;
        r.is_archived = n % 3 == 1;
        if (n % 3 == 2) r.lifecycle = LifecycleState::QUARANTINED;
      });
    }
    navigator.put(40, [](auto& r) {
      r.source_type = "inferred";
      r.session_id = "s1";
    });
    // 28 dead rows lie between the newest fact and the older ones.
    const PipelineResult all = navigator.navigate({.limit = 3});
    EXPECT_EQ(keys_of(all), (std::vector<std::string>{"r140", "r102", "r101"}));
    EXPECT_TRUE(all.window()->has_older);
    EXPECT_EQ(all.window()->facts[0].source_type, "inferred");
    EXPECT_EQ(all.window()->facts[0].session_id, "s1");
    EXPECT_EQ(all.window()->facts[1].source_type, "");
    EXPECT_EQ(all.window()->facts[1].session_id, std::nullopt);

    const PipelineResult told = navigator.navigate({.limit = 3, .exclude_inferred = true});
    EXPECT_EQ(keys_of(told), (std::vector<std::string>{"r102", "r101", "r100"}));
    EXPECT_FALSE(told.window()->has_older);
  }
}

TEST(NavigatePipeline, RefetchesFromTheOldestTimestampWithoutLosingTies) {
  auto backend = std::make_shared<CountingBackend>();
  Navigator navigator(backend);
  // 25 dead rows, the oldest four of them sharing one instant with two live rows.
  for (int n = 0; n < 25; ++n) {
    MemoryRecord record = record_of("d" + std::to_string(100 + n));
    record.created_at = START.plus_ms((n < 4 ? 0 : n) * 60'000.0);
    record.is_deleted = true;
    async::run(backend->put(record));
  }
  for (const char* id : {"a", "b"}) {
    MemoryRecord record = record_of(id);
    record.created_at = START;
    async::run(backend->put(record));
  }
  const PipelineResult result = navigator.navigate({.limit = 1});
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"b"}));  // equal times: id descending
  EXPECT_TRUE(result.window()->has_older);
  EXPECT_EQ(backend->queries, 2);
}

TEST(NavigatePipeline, ScopesToTheUserOnlyWhenTheContextSaysSo) {
  struct Case {
    const char* name;
    TenantContext context;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"not scoped", {.tenant_id = "acme", .user_id = "u1"}, {"r101", "r100"}},
      {"scoped", {.tenant_id = "acme", .user_id = "u1", .scope_user = true}, {"r100"}},
      {"scoped without a user", {.tenant_id = "acme", .scope_user = true}, {"r101", "r100"}},
      {"another tenant", {.tenant_id = "other"}, {}},
  };
  for (const auto& backend : backends()) {
    Navigator navigator(backend);
    navigator.put(0, [](auto& r) { r.user_id = "u1"; });
    navigator.put(1, [](auto& r) { r.user_id = "u2"; });
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(backend->class_name()) + ": " + c.name);
      EXPECT_EQ(keys_of(navigator.navigate({.limit = 5, .context = c.context})), c.expected);
    }
  }
  Navigator navigator(std::make_shared<backend::InMemoryBackend>());
  EXPECT_FALSE(async::run(navigator.pipeline.execute(NavigateRequest{})).success);
}

}  // namespace
}  // namespace korvel::memory::pipeline
