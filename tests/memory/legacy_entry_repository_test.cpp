// The legacy entry repository: entries across the record contract, plan reads and vector search.
#include "korvel/memory/legacy_entry_repository.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "memory/support/pipeline_fakes.hpp"

namespace korvel::memory {
namespace {

using testing::RecordingBackend;

MemoryEntry entry(std::string id, std::string tenant = "default",
                  MemoryType type = MemoryType::FACT) {
  return {.id = std::move(id),
          .type = type,
          .content = "sky is blue",
          .tenant = std::move(tenant),
          .timestamp = "2024-05-01T12:00:00.250000",
          .metadata = Value{{"source", "chat"}},
          .embedding = std::vector<double>{1.0, 0.0},
          .version = 3};
}

struct Repo {
  explicit Repo(
      std::shared_ptr<backend::MemoryBackend> inner = std::make_shared<backend::InMemoryBackend>())
      : backend(std::make_shared<RecordingBackend>(std::move(inner))), entries(backend) {}
  std::shared_ptr<RecordingBackend> backend;
  LegacyEntryRepository entries;
};

TEST(LegacyEntryRepository, EntriesRoundTripThroughRecords) {
  Repo repo;
  async::run(repo.entries.store(entry("e1", "acme")));
  const backend::RecordRef record = async::run(repo.backend->get("e1", "acme"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->created_at, host::Timestamp::naive(2024, 5, 1, 12, 0, 0, 250000));
  EXPECT_EQ(record->updated_at, record->created_at);
  EXPECT_EQ(async::run(repo.entries.get("e1", "acme")), entry("e1", "acme"));
  EXPECT_EQ(async::run(repo.entries.get("e1")), std::nullopt);  // another tenant's entry
  EXPECT_FALSE(async::run(repo.entries.delete_("e1")));
  EXPECT_TRUE(async::run(repo.entries.delete_("e1", "acme")));
  EXPECT_EQ(async::run(repo.entries.get("e1", "acme")), std::nullopt);

  MemoryEntry unreadable = entry("e2");
  unreadable.timestamp = "yesterday";
  EXPECT_THROW(async::run(repo.entries.store(unreadable)), ValueError);
}

TEST(LegacyEntryRepository, FindFiltersThePlansTypesByThePolicy) {
  struct Case {
    const char* name;
    std::vector<MemoryType> plan_types;
    std::vector<MemoryType> excluded;
    std::optional<std::vector<MemoryType>> queried;  // absent: the backend is not asked
  };
  using enum MemoryType;
  const Case cases[] = {
      {"order kept, excluded type dropped",
       {FACT, EVENT, PREFERENCE},
       {EVENT},
       std::vector<MemoryType>{FACT, PREFERENCE}},
      {"every listed type excluded", {EVENT}, {EVENT}, std::nullopt},
      {"no listed type: no filter", {}, {EVENT}, std::vector<MemoryType>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    async::run(repo.entries.store(entry("f", "acme", FACT)));
    async::run(repo.entries.store(entry("e", "acme", EVENT)));
    MemoryPolicy policy = MemoryPolicy::for_tenant("acme");
    policy.excluded_types = c.excluded;
    const auto found = async::run(repo.entries.find(MemoryPlan{.types = c.plan_types}, policy));
    if (!c.queried) {
      EXPECT_TRUE(found.empty());
      EXPECT_TRUE(repo.backend->queries.empty());
      continue;
    }
    ASSERT_EQ(repo.backend->queries.size(), 1u);
    EXPECT_EQ(repo.backend->queries[0].types, *c.queried);
    EXPECT_EQ(repo.backend->queries[0].limit, std::nullopt);
    EXPECT_FALSE(found.empty());
  }
}

TEST(LegacyEntryRepository, FindTakesThePlansWindowElseThePolicysAgeAndThePolicysTenant) {
  struct Case {
    std::optional<std::int64_t> plan_days;
    std::optional<std::int64_t> max_age;
    std::optional<std::int64_t> queried;
  };
  for (const auto& c : {Case{7, 30, 7}, Case{std::nullopt, 30, 30}, Case{0, 30, 30},
                        Case{std::nullopt, std::nullopt, std::nullopt}}) {
    Repo repo;
    MemoryPlan plan{.temporal = {.after = "2024-01-01", .within_days = c.plan_days}};
    plan.filters = Value{{"tenant", "beta"}};  // a plan never chooses the tenant
    MemoryPolicy policy{.max_age = c.max_age};
    async::run(repo.entries.find(plan, policy));
    const auto& query = repo.backend->queries.at(0);
    EXPECT_EQ(query.within_days, c.queried);
    EXPECT_EQ(query.after, "2024-01-01");
    EXPECT_EQ(query.tenant, "default");
  }
}

TEST(LegacyEntryRepository, VectorSearchOnlyWhenNothingButTheTenantNarrows) {
  Repo memory_only;
  EXPECT_EQ(async::run(memory_only.entries.search_semantic({1.0, 0.0}, MemoryPlan{},
                                                           MemoryPolicy::for_tenant("acme"))),
            std::nullopt);
  EXPECT_TRUE(memory_only.backend->searches.empty());

  struct Case {
    const char* name;
    MemoryPlan plan;
    MemoryPolicy policy;
    std::optional<std::int64_t> limit;  // absent: no search
    std::optional<double> threshold;
  };
  const Case cases[] = {
      {"top_k when fetch_k is absent", MemoryPlan{.top_k = 10}, MemoryPolicy::for_tenant("acme"),
       10, std::nullopt},
      {"fetch_k 0 counts as absent", MemoryPlan{.top_k = 10, .fetch_k = 0},
       MemoryPolicy::for_tenant("acme"), 10, std::nullopt},
      {"fetch_k and a zero threshold", MemoryPlan{.min_score = 0.0, .fetch_k = 40},
       MemoryPolicy::for_tenant("acme"), 40, 0.0},
      {"a type subset", MemoryPlan{.types = {MemoryType::FACT}}, MemoryPolicy::for_tenant("acme"),
       std::nullopt, std::nullopt},
      {"an age limit", MemoryPlan{}, MemoryPolicy{.max_age = 30, .tenant = "acme"}, std::nullopt,
       std::nullopt},
      {"a user", MemoryPlan{}, MemoryPolicy::for_tenant("acme", "ada"), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo(std::make_shared<backend::SQLiteBackend>());
    async::run(repo.entries.store(entry("e1", "acme")));
    const auto hits = async::run(repo.entries.search_semantic({1.0, 0.0}, c.plan, c.policy));
    if (!c.limit) {
      EXPECT_EQ(hits, std::nullopt);
      EXPECT_TRUE(repo.backend->searches.empty());
      continue;
    }
    ASSERT_TRUE(hits.has_value());
    EXPECT_EQ(*hits, std::vector<MemoryEntry>{entry("e1", "acme")});
    const auto& search = repo.backend->searches.at(0);
    EXPECT_EQ(search.tenant, "acme");
    EXPECT_EQ(search.limit, *c.limit);
    EXPECT_EQ(search.score_threshold, c.threshold);
  }
}

TEST(LegacyEntryRepository, TenantWideCallsStayInTheirTenant) {
  Repo repo;
  async::run(repo.entries.store(entry("d1")));
  async::run(repo.entries.store(entry("a1", "acme", MemoryType::EVENT)));
  async::run(repo.entries.store(entry("a2", "acme")));
  EXPECT_EQ(async::run(repo.entries.count()), 1);
  EXPECT_EQ(async::run(repo.entries.find_all("acme")).size(), 2u);
  EXPECT_EQ(async::run(repo.entries.find_all("acme", {MemoryType::EVENT})).at(0).id, "a1");
  EXPECT_EQ(async::run(repo.entries.clear("acme")), 2);
  EXPECT_EQ(async::run(repo.entries.count()), 1);
}

}  // namespace
}  // namespace korvel::memory
