// The read repository's plan reads, user push-down, vector-search rule and newest-first windows.
#include "korvel/memory/repositories.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "memory/support/backend_makers.hpp"
#include "memory/support/pipeline_fakes.hpp"

namespace korvel::memory {
namespace {

using host::Timestamp;
using testing::RecordingBackend;

const Timestamp NOON = Timestamp::naive(2024, 5, 1, 12);

MemoryRecord rec(std::string id, std::string user = "", Timestamp created = NOON,
                 std::string tenant = "default") {
  return {.id = std::move(id),
          .content = "c",
          .tenant = std::move(tenant),
          .created_at = created,
          .updated_at = created,
          .user_id = std::move(user),
          .embedding = std::vector<double>{1.0, 0.0}};
}

std::vector<std::string> ids(const std::vector<backend::RecordRef>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r->id);
  return out;
}

struct Fixture {
  explicit Fixture(std::shared_ptr<backend::MemoryBackend> inner)
      : backend(std::make_shared<RecordingBackend>(std::move(inner))), repo(backend) {
    for (auto r : {rec("a", "u1"), rec("b", "u2"), rec("c", ""), rec("x", "u1", NOON, "other")}) {
      async::run(repo.write.store(r));
    }
  }
  std::shared_ptr<RecordingBackend> backend;
  MemoryRepository repo;
};

TEST(MemoryReadRepository, FindPushesTheUserDownOnlyWhereTheBackendTakesIt) {
  for (bool sqlite : {false, true}) {
    SCOPED_TRACE(sqlite ? "sqlite" : "in-memory");
    Fixture f(sqlite ? testing::SQLiteMaker::make() : testing::InMemoryMaker::make());
    const auto policy = MemoryPolicy::for_tenant("default", "u1");
    MemoryPlan plan{.filters = {{"tenant", "other"}}};  // a plan never picks the tenant
    plan.temporal.after = "2024-01-01";
    EXPECT_EQ(ids(async::run(f.repo.read.find(plan, policy))), std::vector<std::string>{"a"});
    const auto& query = f.backend->queries.back();
    EXPECT_EQ(query.tenant, "default");
    EXPECT_EQ(query.after, "2024-01-01");
    EXPECT_EQ(query.limit, std::nullopt);
    EXPECT_EQ(query.user, sqlite ? std::optional<std::string>("u1") : std::nullopt);

    auto candidates = async::run(f.repo.read.find_candidates(plan, policy));
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].hydrate().id, "a");
    EXPECT_EQ(async::run(f.repo.read.find(plan, MemoryPolicy::default_())).size(), 3u);
  }
}

TEST(HasNonTenantConstraint, OnlyTenantAndPushedDownUserLeaveVectorSearchOpen) {
  MemoryPlan all;
  MemoryPlan reordered;
  reordered.types.assign(all.types.rbegin(), all.types.rend());
  MemoryPlan subset{.types = {MemoryType::FACT}};
  MemoryPlan empty_types{.types = {}};
  MemoryPlan after;
  after.temporal.after = "2024-01-01";
  MemoryPlan zero_window;
  zero_window.temporal.within_days = 0;
  struct Case {
    const char* name;
    MemoryPlan plan;
    MemoryPolicy policy;
    bool pushdown;
    bool constrained;
  };
  const Case cases[] = {
      {"nothing", all, {}, false, false},
      {"all types in another order", reordered, {}, false, false},
      {"empty types", empty_types, {}, false, false},
      {"zero window", zero_window, {.max_age = 0}, false, false},
      {"user pushed down", all, {.user = "u"}, true, false},
      {"user not pushed down", all, {.user = "u"}, false, true},
      {"type subset", subset, {}, false, true},
      {"time bound", after, {}, false, true},
      {"allowed types", all, {.allowed_types = {MemoryType::FACT}}, false, true},
      {"excluded types", all, {.excluded_types = {MemoryType::FACT}}, false, true},
      {"max age", all, {.max_age = 3}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_non_tenant_constraint(c.plan, c.policy, c.pushdown), c.constrained);
  }
}

TEST(MemoryReadRepository, SearchSemanticArguments) {
  Fixture memory(testing::InMemoryMaker::make());
  EXPECT_EQ(async::run(memory.repo.read.search_semantic({1.0, 0.0}, {}, {})), std::nullopt);

  Fixture f(testing::SQLiteMaker::make());
  MemoryPlan plan{.filters = {{"tenant", "other"}}, .top_k = 10, .min_score = 0.0};
  auto hits = async::run(f.repo.read.search_semantic({1.0, 0.0}, plan, {.user = "u1"}));
  ASSERT_TRUE(hits);
  EXPECT_EQ(ids(*hits), std::vector<std::string>{"a"});
  const auto& search = f.backend->searches.back();
  EXPECT_EQ(search.tenant, "default");  // the policy's (absent: default), never the filters'
  EXPECT_EQ(search.limit, 10);
  EXPECT_EQ(search.score_threshold, 0.0);
  EXPECT_EQ(search.user, "u1");

  plan.fetch_k = 40;
  plan.min_score.reset();
  async::run(f.repo.read.search_semantic({1.0, 0.0}, plan, {.tenant = "other"}));
  EXPECT_EQ(f.backend->searches.back().limit, 40);
  EXPECT_EQ(f.backend->searches.back().tenant, "other");
  EXPECT_EQ(f.backend->searches.back().score_threshold, std::nullopt);
  plan.temporal.before = "2025-01-01";
  EXPECT_EQ(async::run(f.repo.read.search_semantic({1.0, 0.0}, plan, {})), std::nullopt);
}

TEST(MemoryReadRepository, OrderedWindowOverOrderedAndUnorderedBackends) {
  for (bool ordered : {false, true}) {
    SCOPED_TRACE(ordered ? "ordered (sqlite)" : "unordered (in-memory)");
    Fixture f(ordered ? testing::SQLiteMaker::make() : testing::InMemoryMaker::make());
    const Timestamp before = NOON.plus_ms(60'000);
    for (auto r : {rec("older", "", NOON.minus_ms(1)), rec("z", "", NOON), rec("at", "", before),
                   rec("late", "", before.plus_ms(1))}) {
      async::run(f.repo.write.store(r));
    }
    auto window = async::run(
        f.repo.read.find_ordered_window({.tenant = "default", .fetch_limit = 3, .before = before}));
    EXPECT_EQ(ids(window), (std::vector<std::string>{"z", "c", "b"}));
    EXPECT_EQ(f.backend->queries.back().limit,
              ordered ? std::optional<std::int64_t>(4) : std::nullopt);
    EXPECT_EQ(f.backend->queries.back().before, "2024-05-01T12:01:00");

    async::run(f.repo.read.find_ordered_window({.tenant = "default", .fetch_limit = 5}));
    EXPECT_EQ(f.backend->queries.back().limit,
              ordered ? std::optional<std::int64_t>(5) : std::nullopt);
    EXPECT_TRUE(async::run(f.repo.read.find_ordered_window({.tenant = "default", .fetch_limit = 0}))
                    .empty());
    // An aware bound is the same UTC instant as a naive one.
    auto aware = async::run(f.repo.read.find_ordered_window(
        {.tenant = "default", .before = Timestamp::utc(2024, 5, 1, 12), .user = "u1"}));
    EXPECT_TRUE(aware.empty());  // a is created exactly at the bound
  }
}

TEST(MemoryWriteRepository, DeleteNeedsItsTenant) {
  Fixture f(testing::InMemoryMaker::make());
  EXPECT_FALSE(async::run(f.repo.write.delete_("x", "default")));
  EXPECT_TRUE(async::run(f.repo.write.delete_("x", "other")));
  EXPECT_TRUE(async::run(f.repo.read.get("a")));
}

}  // namespace
}  // namespace korvel::memory
