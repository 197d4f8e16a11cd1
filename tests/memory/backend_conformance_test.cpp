// What every memory backend promises, run over each backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "memory/support/backend_makers.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory::backend {
namespace {

using host::Timestamp;

const Timestamp T0 = Timestamp::naive(2024, 5, 1, 12);

MemoryRecord rec(std::string id, std::string tenant = "default", Timestamp created = T0,
                 MemoryType type = MemoryType::FACT) {
  return {.id = std::move(id),
          .content = "content",
          .memory_type = type,
          .tenant = std::move(tenant),
          .created_at = created,
          .updated_at = created};
}

std::vector<std::string> ids_of(const std::vector<RecordRef>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r->id);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

template <class Maker>
class BackendConformance : public ::testing::Test {
 protected:
  korvel::test_support::ManualWallClock clock{T0.as_aware()};
  std::shared_ptr<MemoryBackend> store = Maker::make();

  template <class T>
  T run(async::Task<T> task) {
    return async::run(std::move(task));
  }
  void put(MemoryRecord r) { run(store->put(std::move(r))); }
};

using Makers = ::testing::Types<testing::InMemoryMaker, testing::SQLiteMaker, testing::RedisMaker,
                                testing::QdrantMaker, testing::PostgresMaker>;
TYPED_TEST_SUITE(BackendConformance, Makers);

TYPED_TEST(BackendConformance, TenantsNeverSeeEachOthersRecords) {
  this->put(rec("m1"));
  this->put(rec("m1", "acme"));
  this->put(rec("m2", "acme"));
  auto& s = *this->store;

  EXPECT_EQ(this->run(s.get("m1"))->tenant, "default");
  EXPECT_EQ(this->run(s.get("m1", "acme"))->tenant, "acme");
  EXPECT_EQ(this->run(s.get("m2")), nullptr);
  EXPECT_EQ(ids_of(this->run(s.get_batch({"m1", "m2", "m1", "nope"}))),
            std::vector<std::string>{"m1"});
  EXPECT_EQ(sorted(ids_of(this->run(s.get_batch({"m1", "m2"}, "acme")))),
            (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(ids_of(this->run(s.query())), std::vector<std::string>{"m1"});
  EXPECT_EQ(this->run(s.count()), 1);
  EXPECT_EQ(this->run(s.count("acme")), 2);
  EXPECT_EQ(this->run(s.count_all_tenants()), 3);
  EXPECT_EQ(this->run(s.entries("acme")).size(), 2u);
  EXPECT_EQ(this->run(s.entries_all_tenants()).size(), 3u);
  if constexpr (TypeParam::enumerates_tenants) {
    EXPECT_EQ(this->run(s.tenants()), (std::vector<std::string>{"acme", "default"}));
  } else {
    EXPECT_THROW(this->run(s.tenants()), NotImplementedError);
  }

  // An absent tenant deletes in the default tenant only.
  EXPECT_TRUE(this->run(s.delete_("m1")));
  EXPECT_FALSE(this->run(s.delete_("m1")));
  EXPECT_NE(this->run(s.get("m1", "acme")), nullptr);

  EXPECT_EQ(this->run(s.clear("acme")), 2);
  EXPECT_EQ(this->run(s.count_all_tenants()), 0);
}

TYPED_TEST(BackendConformance, PutReplacesTheRecordWhole) {
  auto first = rec("m1");
  first.tags = {"a"};
  first.embedding = std::vector<double>{1.0, 2.0};
  this->put(first);
  auto second = rec("m1");
  second.content = "changed";
  this->put(second);
  auto back = this->run(this->store->get("m1"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, second);
  EXPECT_EQ(this->run(this->store->count()), 1);
}

TYPED_TEST(BackendConformance, AKeyNamedTwiceInOneBatchEndsAsItsLaterRecord) {
  auto early = rec("m1");
  early.content = "early";
  early.is_archived = true;
  auto late = rec("m1");
  late.content = "late";
  this->run(this->store->put_many({early, rec("m2"), late}));
  auto back = this->run(this->store->get("m1"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, late);
  EXPECT_EQ(this->run(this->store->count()), 2);
}

TYPED_TEST(BackendConformance, RecordsExpireStrictlyAfterTheirTtl) {
  auto r = rec("short");
  r.ttl = 10;
  this->put(r);
  this->put(rec("forever"));
  auto& s = *this->store;

  this->clock.advance_ms(10'000);  // exactly ttl old: still live
  EXPECT_NE(this->run(s.get("short")), nullptr);
  EXPECT_EQ(this->run(s.count()), 2);
  EXPECT_EQ(this->run(s.query()).size(), 2u);
  EXPECT_EQ(this->run(s.delete_expired()), 0);

  this->clock.advance_ms(1'000);
  EXPECT_EQ(this->run(s.get("short")), nullptr);
  EXPECT_TRUE(this->run(s.get_batch({"short"})).empty());
  EXPECT_EQ(ids_of(this->run(s.query())), std::vector<std::string>{"forever"});
  EXPECT_EQ(this->run(s.query_candidates()).size(), 1u);
  EXPECT_EQ(this->run(s.count()), 1);
  EXPECT_EQ(this->run(s.entries()).size(), 2u);
  if constexpr (TypeParam::enumerates_tenants) {
    EXPECT_EQ(this->run(s.tenants()), std::vector<std::string>{"default"});
  }
  EXPECT_EQ(this->run(s.delete_expired("other")), 0);
  EXPECT_EQ(this->run(s.delete_expired()), 1);
  EXPECT_EQ(this->run(s.delete_expired()), 0);
  EXPECT_EQ(this->run(s.entries()).size(), 1u);
}

TYPED_TEST(BackendConformance, ARecordStoredWithoutItsTimesIsDatedWhenStored) {
  // Built as a host does that names only what it knows. Stored an hour after T0, one record with
  // neither time and a ttl, one with only its creation time; by `put` and by `put_many`.
  this->clock.advance_ms(3600 * 1000.0);
  const Timestamp stored_at = Timestamp::naive(2024, 5, 1, 13);
  struct Case {
    std::string name;
    std::function<void(MemoryBackend&, MemoryRecord)> store;
  };
  const std::vector<Case> cases = {
      {"put", [this](MemoryBackend& s, MemoryRecord r) { this->run(s.put(std::move(r))); }},
      {"put_many",
       [this](MemoryBackend& s, MemoryRecord r) { this->run(s.put_many({std::move(r)})); }}};
  for (const auto& [name, store] : cases) {
    SCOPED_TRACE(name);
    auto& s = *this->store;
    this->run(s.clear_all_tenants());
    store(s, MemoryRecord{.id = "undated", .content = "c", .ttl = 60});
    store(s, MemoryRecord{.id = "created", .content = "c", .created_at = T0});
    const auto undated = this->run(s.get("undated"));
    ASSERT_NE(undated, nullptr);
    EXPECT_EQ(undated->created_at, stored_at);
    EXPECT_EQ(undated->updated_at, stored_at);
    const auto created = this->run(s.get("created"));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->created_at, T0);
    EXPECT_EQ(created->updated_at, T0);
    // Its ttl counts from when it was stored, and time bounds read that time.
    EXPECT_EQ(ids_of(this->run(s.query({.after = "2024-05-01T12:30:00"}))),
              (std::vector<std::string>{"undated"}));
    this->clock.advance_ms(61'000);
    EXPECT_EQ(this->run(s.count()), 1);
    EXPECT_EQ(this->run(s.delete_expired()), 1);
    this->clock.advance_ms(-61'000);
  }
}

TYPED_TEST(BackendConformance, LimitCountsOnlyLiveRecords) {
  // The newest records have expired; the limit is still filled from the live ones.
  for (int i = 0; i < 10; ++i) {
    auto r = rec("m" + std::to_string(i), "default", T0.plus_ms(i * 1000.0));
    if (i >= 7) r.ttl = 1;
    this->put(r);
  }
  this->clock.advance_ms(60'000);
  EXPECT_EQ(this->run(this->store->query({.limit = 5})).size(), 5u);
  EXPECT_EQ(this->run(this->store->query_candidates({.limit = 5})).size(), 5u);
  EXPECT_EQ(this->run(this->store->query({.limit = 10})).size(), 7u);
}

TYPED_TEST(BackendConformance, QueryFilters) {
  this->put(rec("early", "default", T0, MemoryType::FACT));
  this->put(rec("mid", "default", T0.plus_ms(3'600'000), MemoryType::EVENT));
  this->put(rec("late", "default", T0.plus_ms(7'200'000), MemoryType::PREFERENCE));
  this->put(rec("other", "acme", T0.plus_ms(3'600'000), MemoryType::EVENT));
  this->clock.advance_ms(2 * 86'400'000.0);

  struct Case {
    const char* name;
    QueryOptions options;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no filter", {}, {"early", "late", "mid"}},
      {"types", {.types = {MemoryType::EVENT, MemoryType::PREFERENCE}}, {"late", "mid"}},
      {"empty types filter nothing", {.types = {}}, {"early", "late", "mid"}},
      {"after is inclusive", {.after = "2024-05-01T13:00:00"}, {"late", "mid"}},
      {"before is inclusive", {.before = "2024-05-01T13:00:00"}, {"early", "mid"}},
      {"offset bound is converted", {.after = "2024-05-01T15:00:00+02:00"}, {"late", "mid"}},
      {"unreadable bound is ignored", {.after = "last week"}, {"early", "late", "mid"}},
      {"empty bound is ignored", {.before = ""}, {"early", "late", "mid"}},
      {"date alone is midnight", {.after = "2024-05-02"}, {}},
      {"within_days 0 sets no window", {.within_days = 0}, {"early", "late", "mid"}},
      {"within_days", {.within_days = 1}, {}},
      {"within_days 3", {.within_days = 3}, {"early", "late", "mid"}},
      {"within_days reaching before the calendar keeps all",
       {.within_days = 1'000'000},
       {"early", "late", "mid"}},
      {"within_days starting after the calendar keeps none", {.within_days = -1'000'000}, {}},
      {"limit 0", {.limit = 0}, {}},
      {"limit above matches", {.limit = 50}, {"early", "late", "mid"}},
      {"tenant", {.tenant = "acme"}, {"other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sorted(ids_of(this->run(this->store->query(c.options)))), c.expected);
    auto candidates = this->run(this->store->query_candidates(c.options));
    std::vector<std::string> candidate_ids;
    for (const auto& candidate : candidates) {
      candidate_ids.push_back(candidate.id);
      EXPECT_EQ(candidate.hydrate().id, candidate.id);
    }
    EXPECT_EQ(sorted(candidate_ids), c.expected);
  }
}

TYPED_TEST(BackendConformance, CandidateRowsViewWhatQuerySelects) {
  auto full = rec("full", "default", T0.plus_ms(1000), MemoryType::EVENT);
  full.content = "tea at noon";
  full.importance_score = 0.7;
  full.embedding = std::vector<double>{0.6, 0.8};
  full.tags = {"a"};
  this->put(full);
  this->put(rec("plain", "default", T0));
  auto gone = rec("gone");
  gone.ttl = 1;
  this->put(gone);
  this->put(rec("other", "acme"));
  this->clock.advance_ms(60'000);

  for (const QueryOptions& options : {QueryOptions{}, QueryOptions{.types = {MemoryType::EVENT}}}) {
    SCOPED_TRACE(options.types.size());
    const auto records = this->run(this->store->query(options));
    const auto rows = this->run(this->store->query_candidate_rows(options));
    ASSERT_EQ(rows->views().size(), records.size());
    std::vector<std::string> row_ids;
    for (std::size_t i = 0; i < rows->views().size(); ++i) {
      const Scorable& view = rows->views()[i];
      const SharedRecord record = rows->record(i);
      SCOPED_TRACE(record->id);
      row_ids.push_back(record->id);
      EXPECT_EQ(view.id, record->id);
      EXPECT_EQ(view.content, record->content);
      EXPECT_EQ(view.memory_type, record->memory_type);
      EXPECT_EQ(view.created_at, record->created_at);
      EXPECT_EQ(view.importance_score, record->importance_score);
      EXPECT_TRUE(view.source);
      const auto queried = std::find_if(records.begin(), records.end(),
                                        [&](const RecordRef& r) { return r->id == record->id; });
      ASSERT_NE(queried, records.end());
      EXPECT_EQ(*record, **queried);
    }
    EXPECT_EQ(sorted(row_ids), sorted(ids_of(records)));
  }
  EXPECT_THROW(this->run(this->store->query_candidate_rows({.limit = -1})), ValueError);
}

TYPED_TEST(BackendConformance, OrderedBackendsAnswerNewestFirst) {
  if (!this->store->supports_ordered_query()) GTEST_SKIP() << "backend keeps its own order";
  this->put(rec("a", "default", T0.plus_ms(2000)));
  this->put(rec("b", "default", T0));
  this->put(rec("c", "default", T0.plus_ms(1000)));
  EXPECT_EQ(ids_of(this->run(this->store->query({.limit = 2}))),
            (std::vector<std::string>{"a", "c"}));
}

TYPED_TEST(BackendConformance, RefusesWhatItCannotHonour) {
  auto& s = *this->store;
  EXPECT_THROW(this->run(s.query({.limit = -1})), ValueError);
  if (s.supports_feedback_persistence()) {
    EXPECT_THROW(this->run(s.list_feedback("default", {.limit = -1})), ValueError);
  } else {
    EXPECT_THROW(this->run(s.list_feedback("default")), NotImplementedError);
  }
  auto bad = rec("nan");
  bad.embedding = std::vector<double>{1.0, std::nan("")};
  EXPECT_THROW(this->put(bad), ValueError);
  EXPECT_EQ(this->run(s.count()), 0);
  if (!s.query_takes_user()) {
    EXPECT_THROW(this->run(s.query({.user = "u1"})), ValueError);
  }
  if (!s.supports_vector_search()) {
    EXPECT_THROW(this->run(s.search({1.0})), NotImplementedError);
  }
}

// Metadata nesting `levels` maps, "leaf" at the bottom.
Value nested(int levels) {
  Value deep = "leaf";
  for (int i = 0; i < levels; ++i) {
    Value outer = Value::object();
    outer["k"] = std::move(deep);
    deep = std::move(outer);
  }
  return deep;
}

TYPED_TEST(BackendConformance, PutRefusesWhatNoReadCouldGiveBack) {
  auto& s = *this->store;
  auto neighbour = rec("ok");
  neighbour.content = "caf\xc3\xa9 latte";
  neighbour.embedding = std::vector<double>{1.0, 0.0};
  this->put(neighbour);
  auto deepest_readable = rec("deep");
  deepest_readable.metadata = nested(1000);
  this->put(deepest_readable);
  EXPECT_EQ(*this->run(s.get("deep")), deepest_readable);
  EXPECT_TRUE(this->run(s.delete_("deep")));

  struct Case {
    const char* name;
    std::function<void(MemoryRecord&)> spoil;
  };
  const std::vector<Case> cases = {
      {"metadata nested past the reader's limit",
       [](MemoryRecord& r) { r.metadata = nested(1001); }},
      {"content not UTF-8", [](MemoryRecord& r) { r.content = "caf\xe9 latte"; }},
      {"a metadata text not UTF-8",
       [](MemoryRecord& r) {
         r.metadata = Value{{"k", "\xff"}};
       }},
      {"a metadata key not UTF-8",
       [](MemoryRecord& r) {
         r.metadata = Value{{"\xc3", 1}};
       }},
      {"a tag not UTF-8",
       [](MemoryRecord& r) {
         r.tags = {"ok", "\xed\xa0\x80"};
       }},
      {"the tenant not UTF-8", [](MemoryRecord& r) { r.tenant = "caf\xe9"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = rec("bad");
    c.spoil(bad);
    EXPECT_THROW(this->put(bad), ValueError);
    EXPECT_THROW(this->run(s.put_many({rec("fine"), bad})), ValueError);
  }
  // The neighbour stays listable and searchable; nothing of the refused records was stored.
  EXPECT_EQ(ids_of(this->run(s.query())), std::vector<std::string>{"ok"});
  EXPECT_EQ(ids_of(this->run(s.entries_all_tenants())), std::vector<std::string>{"ok"});
  EXPECT_EQ(this->run(s.count_all_tenants()), 1);
  if (s.supports_vector_search()) {
    EXPECT_EQ(ids_of(this->run(s.search({1.0, 0.0}))), std::vector<std::string>{"ok"});
  }
}

TYPED_TEST(BackendConformance, RelationshipEntries) {
  auto linked = rec("linked");
  linked.supports = {"x"};
  this->put(linked);
  this->put(rec("plain"));
  auto foreign = rec("foreign", "acme");
  foreign.related_to = {"y"};
  this->put(foreign);
  EXPECT_EQ(ids_of(this->run(this->store->relationship_entries())),
            std::vector<std::string>{"linked"});
  EXPECT_EQ(sorted(ids_of(this->run(this->store->relationship_entries_all_tenants()))),
            (std::vector<std::string>{"foreign", "linked"}));
}

TYPED_TEST(BackendConformance, FeedbackStaysWithItsTenant) {
  auto& s = *this->store;
  if (!s.supports_feedback_persistence()) GTEST_SKIP();
  const Feedback f1{.id = "f1",
                    .result_id = "m1",
                    .type = FeedbackType::OUTDATED,
                    .comment = "old",
                    .timestamp = "2024-05-01T10:00:00",
                    .user_id = "u1",
                    .metadata = {{"query", "tea"}}};
  const Feedback f2{.id = "f2", .result_id = "m2", .timestamp = "2024-05-01T11:00:00"};
  const Feedback f3{
      .id = "f3", .result_id = "m1", .timestamp = "2024-05-01T12:00:00", .user_id = "u2"};
  this->run(s.put_feedback(f1, "acme"));
  this->run(s.put_feedback(f2, "acme"));
  this->run(s.put_feedback(f3, "acme"));

  EXPECT_EQ(this->run(s.list_feedback("acme")), (std::vector<Feedback>{f1, f2, f3}));
  EXPECT_TRUE(this->run(s.list_feedback()).empty());
  EXPECT_TRUE(this->run(s.list_feedback("acme", {.limit = 0})).empty());
  EXPECT_EQ(this->run(s.list_feedback("acme", {.limit = 2})), (std::vector<Feedback>{f1, f2}));
  EXPECT_EQ(this->run(s.list_feedback("acme", {.result_id = "m1", .user = "u2"})),
            std::vector<Feedback>{f3});
  EXPECT_EQ(this->run(s.list_feedback("acme", {.user = ""})), std::vector<Feedback>{f2});

  // An id held by another tenant is refused and the stored judgement stays.
  EXPECT_THROW(this->run(s.put_feedback(f1, "other")), ValueError);
  EXPECT_TRUE(this->run(s.list_feedback("other")).empty());
  EXPECT_EQ(this->run(s.list_feedback("acme", {.result_id = "m1"})).front(), f1);

  this->put(rec("m1", "acme"));
  this->run(s.clear_all_tenants());
  EXPECT_EQ(this->run(s.list_feedback("acme")).size(), 3u);
}

TYPED_TEST(BackendConformance, ScoringPoliciesPerTenant) {
  auto& s = *this->store;
  if (!s.supports_policy_persistence()) GTEST_SKIP();
  EXPECT_EQ(this->run(s.get_scoring_policy("acme")), std::nullopt);
  this->run(s.put_scoring_policy("acme", Value{{"recency", 0.5}}));
  this->run(s.put_scoring_policy("acme", Value{{"recency", 0.25}, {"importance", 1}}));
  EXPECT_EQ(this->run(s.get_scoring_policy("acme")), (Value{{"recency", 0.25}, {"importance", 1}}));
  EXPECT_EQ(this->run(s.get_scoring_policy()), std::nullopt);
  this->run(s.clear_all_tenants());
  EXPECT_NE(this->run(s.get_scoring_policy("acme")), std::nullopt);
}

}  // namespace
}  // namespace korvel::memory::backend
