#include "korvel/interfaces/rag/adapters/memory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::interfaces::rag::adapters {
namespace {

using runtime::planning::retrieval::ProviderPlan;

// A service that answers fixed hits and records every search.
class ScriptedService : public MemorySearchService {
 public:
  async::Task<std::vector<MemoryHit>> search(std::string query, std::int64_t limit,
                                             std::optional<std::string> tenant) override {
    searches.emplace_back(std::move(query), limit, std::move(tenant));
    co_return hits;
  }
  std::vector<MemoryHit> hits;
  std::vector<std::tuple<std::string, std::int64_t, std::optional<std::string>>> searches;
};

std::vector<CandidatePtr> retrieve(MemoryRetrieverAdapter& adapter, ProviderPlan plan) {
  return async::run(adapter.retrieve(std::move(plan)));
}

TEST(RagMemoryAdapter, PassesQueryLimitAndTenantAndKeepsEveryHitInOrder) {
  auto service = std::make_shared<ScriptedService>();
  service->hits = {
      MemoryHit{.key = "m1",
                .content = "billing is monthly",
                .score = 3.5,
                .metadata = {{"topic", "billing"}}},
      MemoryHit{.key = "m2", .content = "renamed", .score = 0.1, .metadata = {{"key", "m9"}}},
      MemoryHit{.key = "m3", .content = "plain", .score = 0.2}};
  MemoryRetrieverAdapter adapter(service);
  EXPECT_EQ(adapter.provider_id(), "memory");
  const auto found = retrieve(adapter, {.provider_id = "memory", .query = " ", .top_k = 2});
  ASSERT_EQ(found.size(), 3u);  // no cut: bounding is the service's business
  EXPECT_EQ(*found[0], (RetrievalCandidate{.content = "billing is monthly",
                                           .score = 3.5,
                                           .source_id = "memory",
                                           .document_id = "m1",
                                           .metadata = {{"key", "m1"}, {"topic", "billing"}}}));
  EXPECT_EQ(found[0]->metadata.begin().key(), "key");
  EXPECT_EQ(found[1]->document_id, "m2");
  EXPECT_EQ(found[1]->metadata, (Value{{"key", "m9"}}));
  EXPECT_EQ(found[2]->metadata, (Value{{"key", "m3"}}));

  retrieve(adapter, {.provider_id = "memory", .query = "q", .tenant = "acme"});
  retrieve(adapter, {.provider_id = "memory", .query = "q", .tenant = ""});
  using Search = std::tuple<std::string, std::int64_t, std::optional<std::string>>;
  EXPECT_EQ(service->searches, (std::vector<Search>{{" ", 2, std::nullopt},  // sent as it is
                                                    {"q", 5, "acme"},
                                                    {"q", 5, ""}}));
}

std::shared_ptr<memory::MemoryRecord> record(std::string id, std::string tenant,
                                             std::string content) {
  return std::make_shared<memory::MemoryRecord>(
      memory::MemoryRecord{.id = std::move(id),
                           .content = std::move(content),
                           .tenant = std::move(tenant),
                           .metadata = {{"topic", "drinks"}}});
}

TEST(RagMemoryAdapter, TheMemoryRuntimeServesEachTenantItsOwnRecords) {
  core::Container container;
  auto runtime = container.get<memory::MemoryRuntime>("memory.runtime");
  const memory::TenantContext acme{.tenant_id = "acme", .user_id = "ada"};
  const memory::TenantContext globex{.tenant_id = "globex", .user_id = "bob"};
  const memory::TenantContext plain{.tenant_id = "default", .user_id = "cy"};
  for (const auto& [id, context, content] :
       {std::tuple{"a1", acme, "acme likes green tea"}, std::tuple{"a2", acme, "acme sells tea"},
        std::tuple{"g1", globex, "globex likes black tea"},
        std::tuple{"d1", plain, "everyone likes herbal tea"}}) {
    const auto stored = async::run(runtime->store(record(id, context.tenant_id, content), context));
    ASSERT_TRUE(stored.success) << stored.error.value_or("");
  }
  MemoryRetrieverAdapter adapter(std::make_shared<MemoryRuntimeSearch>(runtime));

  const auto mine =
      retrieve(adapter, {.provider_id = "memory", .query = "tea", .top_k = 5, .tenant = "acme"});
  ASSERT_EQ(mine.size(), 2u);
  for (const CandidatePtr& found : mine) {
    EXPECT_EQ(found->document_id->front(), 'a');
    EXPECT_GT(found->score, 0.0);
    EXPECT_EQ(found->metadata["topic"], "drinks");
    EXPECT_EQ(found->metadata["key"], *found->document_id);
  }
  const auto theirs =
      retrieve(adapter, {.provider_id = "memory", .query = "tea", .tenant = "globex"});
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0]->content, "globex likes black tea");
  EXPECT_EQ(
      retrieve(adapter, {.provider_id = "memory", .query = "tea", .top_k = 1, .tenant = "acme"})
          .size(),
      1u);
  // No tenant is the default namespace: never "any tenant".
  const auto unscoped = retrieve(adapter, {.provider_id = "memory", .query = "tea"});
  ASSERT_EQ(unscoped.size(), 1u);
  EXPECT_EQ(unscoped[0]->document_id, "d1");
  // A failed search is an error, not an empty answer.
  MemoryRetrieverAdapter unwired(
      std::make_shared<MemoryRuntimeSearch>(std::make_shared<memory::MemoryRuntime>(
          std::make_shared<memory::pipeline::PipelineRegistry>(), nullptr)));
  try {
    retrieve(unwired, {.provider_id = "memory", .query = "tea"});
    ADD_FAILURE() << "a failed search answered";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Memory search failed: Pipeline not registered");
  }
  EXPECT_THROW(MemoryRuntimeSearch(nullptr), TypeError);
}

}  // namespace
}  // namespace korvel::interfaces::rag::adapters
