#include "korvel/memory/pipeline/consolidate.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvel/async/default_event_loop.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/landing.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/memory/pipeline/feedback.hpp"
#include "memory/pipeline/search_support.hpp"
#include "support/log_records.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory::pipeline {
namespace {

using testing::record_of;

constexpr double DAY_MS = 86'400'000.0;

// Fails every write once `writes_left` reaches zero (negative: never); when asked to, lets other
// tasks run between answering the next query and handing the answer back.
class FailingWritesBackend : public backend::InMemoryBackend {
 public:
  int writes_left = -1;
  bool yield_in_next_query = false;

 protected:
  async::Task<void> do_put(MemoryRecord record) override {
    if (writes_left == 0) throw RuntimeError("disk full");
    if (writes_left > 0) --writes_left;
    co_await InMemoryBackend::do_put(std::move(record));
  }
  async::Task<std::vector<backend::RecordRef>> do_query(backend::QueryOptions options) override {
    auto rows = co_await InMemoryBackend::do_query(std::move(options));
    if (std::exchange(yield_in_next_query, false)) co_await async::yield_now();
    co_return rows;
  }
};

struct Consolidator {
  test_support::ManualWallClock clock;
  std::shared_ptr<FailingWritesBackend> backend = std::make_shared<FailingWritesBackend>();

  // A record `age_ms` old, important enough that decay leaves it alone unless asked otherwise.
  MemoryRecord& add(std::string id, std::string content, MemoryType type = MemoryType::FACT,
                    double age_ms = 0.0) {
    MemoryRecord record = record_of(std::move(id), std::move(content));
    record.memory_type = type;
    record.importance_score = 0.9;
    record.created_at = record.updated_at = memory_now().minus_ms(age_ms);
    records.push_back(record);
    return records.back();
  }
  PipelineResult run(ConsolidationPipelineParts parts = {}, std::string tenant = "acme",
                     std::optional<TenantContext> context = std::nullopt) {
    for (const auto& record : records) async::run(backend->put(record));
    records.clear();
    ConsolidationPipeline pipeline(std::make_shared<MemoryReadRepository>(backend),
                                   std::make_shared<MemoryWriteRepository>(backend),
                                   std::move(parts));
    return async::run(pipeline.execute(ConsolidateRequest{.tenant = tenant, .context = context}));
  }
  MemoryRecord stored(const std::string& id, const std::string& tenant = "acme") {
    return *async::run(backend->get(id, tenant));
  }
  std::vector<MemoryRecord> stored_of(MemoryType type) {
    std::vector<MemoryRecord> out;
    for (const auto& r : async::run(backend->query({.tenant = "acme", .types = {type}}))) {
      out.push_back(*r);
    }
    return out;
  }

  std::deque<MemoryRecord> records;
};

std::vector<std::string> list(const PipelineResult& result, const char* key) {
  EXPECT_TRUE(result.success) << result.error.value_or("");
  return result.report() ? (*result.report())[key].get<std::vector<std::string>>()
                         : std::vector<std::string>{};
}

TEST(ConsolidationPipeline, NeedsATenantAndAPermittedCallerOfIt) {
  Consolidator c;
  const PipelineResult no_tenant = c.run({}, "");
  EXPECT_EQ(no_tenant.error, "tenant is required");
  EXPECT_EQ(no_tenant.error_code, "TENANT_REQUIRED");

  const PipelineResult empty = c.run();
  EXPECT_EQ(*empty.report(), (Value{{"deduplicated", Value::array()},
                                    {"promoted", Value::array()},
                                    {"forgotten", Value::array()},
                                    {"skipped_needs_review", 0}}));
  struct Case {
    TenantContext context;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {{.tenant_id = "other", .permissions = {"memory:admin"}}, "ValueError"},
      {{.tenant_id = "acme", .permissions = {"memory:read:shared"}}, "MemoryPermissionError"},
      {{.tenant_id = "acme", .permissions = {"memory:consolidate"}}, std::nullopt},
      {{.tenant_id = "acme", .permissions = {"memory:admin"}}, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code.value_or("allowed"));
    const PipelineResult result = c.run({}, "acme", k.context);
    EXPECT_EQ(result.success, !k.code);
    EXPECT_EQ(result.error_code, k.code);
  }
}

TEST(ConsolidationPipeline, DeduplicationKeepsTheMoreImportantThenNewerRecordPerTypeAndUser) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, const char*, double, double>>
        records;  // id, text, age, importance
    std::vector<std::string> archived;
    std::map<std::string, std::string> superseded_by;
  };
  const std::vector<Case> cases = {
      {"loaded oldest first: each points to the record that beat it then",
       {{"old", "tea", 2, 0.9}, {"mid", "tea", 1, 0.9}, {"new", "tea", 0, 0.9}},
       {"old", "mid"},
       {{"old", "mid"}, {"mid", "new"}}},
      {"loaded newest first: both point to the newest",
       {{"new", "tea", 0, 0.9}, {"mid", "tea", 1, 0.9}, {"old", "tea", 2, 0.9}},
       {"mid", "old"},
       {{"mid", "new"}, {"old", "new"}}},
      {"equal times: the first loaded survives",
       {{"a", "tea", 0, 0.9}, {"b", "tea", 0, 0.9}, {"c", "tea", 0, 0.9}},
       {"b", "c"},
       {{"b", "a"}, {"c", "a"}}},
      {"importance beats age",
       {{"older", "tea", 5, 0.95}, {"newer", "tea", 0, 0.9}},
       {"newer"},
       {{"newer", "older"}}},
      {"case and punctuation do not count",
       {{"p", "Hello, World!", 1, 0.9}, {"q", "hello world", 0, 0.9}},
       {"p"},
       {}},
      {"3/4 is below 0.9",
       {{"p", "the cat sat", 1, 0.9}, {"q", "the cat sat down", 0, 0.9}},
       {},
       {}},
      {"no tokens: never a duplicate", {{"p", "!!!", 1, 0.9}, {"q", "!!!", 0, 0.9}}, {}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Consolidator c;
    for (const auto& [id, text, age_days, importance] : k.records) {
      c.add(id, text, MemoryType::FACT, age_days * DAY_MS).importance_score = importance;
    }
    EXPECT_EQ(list(c.run(), "deduplicated"), k.archived);
    for (const auto& [id, winner] : k.superseded_by) {
      const MemoryRecord loser = c.stored(id);
      EXPECT_TRUE(loser.is_archived);
      EXPECT_EQ(loser.lifecycle, LifecycleState::ARCHIVED);
      EXPECT_EQ(loser.metadata["consolidation_reason"], "duplicate");
      EXPECT_EQ(loser.metadata["superseded_by"], winner);
    }
  }
}

TEST(ConsolidationPipeline, DeduplicationNeverComparesAcrossTypesOrUsers) {
  Consolidator c;
  c.add("fact", "green tea");
  c.add("event", "green tea", MemoryType::EVENT);
  c.add("u1", "green tea").user_id = "u1";
  c.add("u2", "green tea").user_id = "u2";
  EXPECT_TRUE(list(c.run(), "deduplicated").empty());

  SCOPED_TRACE("a similarity exactly at the threshold is a duplicate");
  Consolidator t;
  t.add("short", "the cat sat");
  t.add("long", "the cat sat down");
  t.add("other", "dogs bark loudly at night");
  EXPECT_EQ(list(t.run({.config = {.dedup_threshold = 0.75}}), "deduplicated"),
            (std::vector<std::string>{"long"}));  // a tie keeps the first

  SCOPED_TRACE("the cosine metric, with a Jaccard fallback when an embedding is missing");
  Consolidator k;
  k.add("e1", "alpha").embedding = std::vector<double>{1.0, 0.0};
  k.add("e2", "beta").embedding = std::vector<double>{2.0, 0.0};  // same direction
  k.add("e3", "alpha");                                           // no embedding: by its words
  k.add("e4", "alpha").embedding = std::vector<double>{1.0, 0.0, 0.0};  // another length: 0.0
  EXPECT_EQ(list(k.run({.config = {.dedup_metric = "cosine"}}), "deduplicated"),
            (std::vector<std::string>{"e2", "e3"}));
}

TEST(ConsolidationPipeline, DeduplicationMatchesTheStraightPairwiseWalk) {
  // Small vocabularies make many near-duplicates; the run must archive exactly what comparing
  // every pair in load order archives, whatever it skips on the way.
  std::mt19937 random(7);
  for (const double threshold : {0.3, 0.5, 0.75, 0.9, 1.0}) {
    SCOPED_TRACE(threshold);
    Consolidator c;
    struct Loaded {
      std::string id, text;
      double importance;
      host::Timestamp created;
    };
    std::vector<Loaded> loaded;
    for (int i = 0; i < 60; ++i) {
      std::string text;
      for (unsigned w = 0, words = 1 + random() % 6; w < words; ++w) {
        text += "w" + std::to_string(random() % 8) + " ";
      }
      MemoryRecord& r = c.add("r" + std::to_string(i), text, MemoryType::FACT,
                              static_cast<double>(random() % 3) * 1000.0);
      r.importance_score = 0.5 + static_cast<double>(random() % 3) / 10.0;
      loaded.push_back({r.id, text, r.importance_score, r.created_at});
    }
    std::vector<bool> gone(loaded.size());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      for (std::size_t j = i + 1; j < loaded.size() && !gone[i]; ++j) {
        if (gone[j] ||
            !(ConsolidationPipeline::jaccard(loaded[i].text, loaded[j].text) >= threshold)) {
          continue;
        }
        const bool first_stays = std::tie(loaded[i].importance, loaded[i].created) >=
                                 std::tie(loaded[j].importance, loaded[j].created);
        const std::size_t lose = first_stays ? j : i;
        gone[lose] = true;
        expected.push_back(loaded[lose].id);
      }
    }
    EXPECT_EQ(list(c.run({.config = {.dedup_threshold = threshold}}), "deduplicated"), expected);
  }
}

TEST(ConsolidationPipeline, PromotesRipeGroupsIntoSummaries) {
  Consolidator c;
  for (const char* id : {"w2", "w1", "w3"}) {
    auto& r = c.add(id, std::string("Worked on ") + id + ". More.", MemoryType::WORKING,
                    id == std::string("w1")   ? 3000
                    : id == std::string("w2") ? 2000
                                              : 1000);
    r.importance_score = 0.2;
    r.session_id = "s1";
    r.user_id = "u1";
  }
  auto& waiting = c.add("review", "Needs a look", MemoryType::WORKING);
  waiting.session_id = "s1";
  waiting.needs_review = true;
  for (const char* id : {"x1", "x2"}) c.add(id, id, MemoryType::INTERACTION).session_id = "s2";
  c.add("fact", "a fact").session_id = "s1";
  c.add("nosession", "working", MemoryType::WORKING);

  auto graph = std::make_shared<MemoryGraph>();
  const PipelineResult result = c.run({.graph = graph});
  EXPECT_EQ(list(result, "promoted"), (std::vector<std::string>{"w1", "w2", "w3"}));
  EXPECT_EQ((*result.report())["skipped_needs_review"], 1);
  const auto summaries = c.stored_of(MemoryType::SUMMARY);
  ASSERT_EQ(summaries.size(), 1u);
  const MemoryRecord& summary = summaries[0];
  EXPECT_EQ(summary.id.substr(0, 4), "sum_");
  EXPECT_EQ(summary.id.size(), 16u);
  EXPECT_EQ(summary.content, "Worked on w1. Worked on w2. Worked on w3.");
  EXPECT_EQ(summary.derived_from, (std::vector<std::string>{"w1", "w2", "w3"}));
  EXPECT_EQ(summary.importance_score, 0.6);
  EXPECT_EQ(summary.metadata, (Value{{"consolidated_from_session", "s1"}}));
  EXPECT_EQ(summary.session_id, "s1");
  EXPECT_EQ(summary.user_id, "u1");
  EXPECT_EQ(summary.source_type, "inferred");
  EXPECT_EQ(summary.created_at, c.clock.now().as_naive());
  std::vector<std::pair<std::string, std::string>> edges;
  for (const auto& hop : async::run(graph->traverse(summary.id, std::nullopt, 1, "acme"))) {
    edges.emplace_back(hop["id"], hop["relationship"]);
  }
  EXPECT_EQ(edges, (std::vector<std::pair<std::string, std::string>>{
                       {"w1", "derived_from"}, {"w2", "derived_from"}, {"w3", "derived_from"}}));
  for (const char* id : {"w1", "w2", "w3"}) {
    EXPECT_EQ(c.stored(id).metadata["consolidation_reason"], "promoted");
    EXPECT_EQ(c.stored(id).metadata["superseded_by"], summary.id);
  }
  for (const char* id : {"x1", "x2", "fact", "nosession", "review"})
    EXPECT_FALSE(c.stored(id).is_archived) << id;
}

TEST(ConsolidationPipeline, SmallGroupsRipenByAgeAndSettingsWidenPromotion) {
  struct Case {
    const char* name;
    ConsolidationConfig config;
    std::vector<std::string> promoted;
  };
  const std::vector<Case> cases = {
      {"defaults: two records are too few", {}, {}},
      {"older than the setting", {.promote_aging_after_seconds = 59.0}, {"old", "new"}},
      {"exactly the setting is not enough", {.promote_aging_after_seconds = 60.0}, {}},
      {"a batch of one; sessionless records never in session scope",
       {.min_promotion_batch = 1},
       {"old", "new"}},
      {"facts only when listed, preferences never",
       {.min_promotion_batch = 1,
        .extra_promotable_types = {MemoryType::FACT, MemoryType::PREFERENCE}},
       {"old", "new", "fact"}},
      {"category scope admits sessionless records when asked",
       {.promotion_scope = "category", .promote_sessionless = true},
       {"alone", "old", "new"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Consolidator c;
    auto& old_one = c.add("old", "first", MemoryType::WORKING, 60'000.0);
    old_one.session_id = "s1";
    old_one.category = "work";
    c.add("new", "second", MemoryType::WORKING).session_id = "s1";
    c.records.back().category = "work";
    c.add("fact", "a fact", MemoryType::FACT).session_id = "s2";
    c.add("pref", "a preference", MemoryType::PREFERENCE).session_id = "s2";
    c.add("alone", "third", MemoryType::WORKING).category = "work";
    std::vector<std::string> promoted = list(c.run({.config = k.config}), "promoted");
    EXPECT_EQ(std::set<std::string>(promoted.begin(), promoted.end()),
              std::set<std::string>(k.promoted.begin(), k.promoted.end()));
  }
}

TEST(ConsolidationPipeline, ForgetsRecordsWhoseDecayedImportanceFallsBelowTheThreshold) {
  Consolidator c;
  // Events decay with a 30-day time constant: importance 0.3 lasts 30 ln(0.3 / 0.05) = 53.75
  // days (0.0513 at 53 days, 0.0495 at 54), measured against the wall clock set here.
  c.add("day53", "alpha", MemoryType::EVENT, 53 * DAY_MS).importance_score = 0.3;
  c.add("day54", "beta", MemoryType::EVENT, 54 * DAY_MS).importance_score = 0.3;
  // Records no longer live take part in no stage: neither compared nor forgotten.
  for (const char* id : {"archived", "deleted"}) {
    MemoryRecord& gone = c.add(id, "beta", MemoryType::EVENT, 54 * DAY_MS);
    gone.importance_score = 0.0;
    (id == std::string("archived") ? gone.is_archived : gone.is_deleted) = true;
  }
  c.add("pref", "gamma", MemoryType::PREFERENCE, 5000 * DAY_MS).importance_score = 0.0;
  c.add("fresh", "delta", MemoryType::FACT).importance_score = 0.0;
  c.add("future", "epsilon", MemoryType::FACT, -DAY_MS).importance_score = 0.05;
  const PipelineResult result = c.run();
  EXPECT_EQ(list(result, "forgotten"), (std::vector<std::string>{"day54", "fresh"}));
  EXPECT_TRUE(list(result, "deduplicated").empty());
  const MemoryRecord forgotten = c.stored("day54");
  EXPECT_EQ(forgotten.metadata["consolidation_reason"], "decayed");
  EXPECT_FALSE(forgotten.metadata.contains("superseded_by"));
  EXPECT_EQ(forgotten.importance_score, 0.3);
}

TEST(ConsolidationPipeline, AFailedRunReportsHowFarItGot) {
  Consolidator c;
  c.add("a", "tea");
  c.add("b", "tea");
  c.add("c", "tea");
  for (const auto& record : c.records) async::run(c.backend->put(record));
  c.records.clear();
  c.backend->writes_left = 1;  // "b" loses to "a" and is archived; archiving "c" fails
  const PipelineResult result = c.run();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error_code, "RuntimeError");
  EXPECT_EQ(result.metadata["deduplicated"], Value::array({"b"}));
  EXPECT_EQ(result.metadata["promoted"], Value::array());
  EXPECT_TRUE(c.stored("b").is_archived);
  EXPECT_FALSE(c.stored("c").is_archived);
}

TEST(ConsolidationPipeline, AGraphFailureAfterTheSummaryStillArchivesTheMembers) {
  Consolidator c;
  for (const char* id : {"w1", "w2", "w3"}) {
    auto& r = c.add(id, id, MemoryType::WORKING);
    r.session_id = "s1";
    r.tenant = "__default__";  // a name the graph refuses
  }
  logging::LogCapture capture(logging::Level::WARNING);
  const PipelineResult result = c.run({.graph = std::make_shared<MemoryGraph>()}, "__default__");
  EXPECT_EQ(list(result, "promoted"), (std::vector<std::string>{"w1", "w2", "w3"}));
  EXPECT_EQ(test_support::messages_from(capture, "korvel.memory.pipeline.consolidate").size(), 1u);
  EXPECT_TRUE(c.stored("w1", "__default__").is_archived);
}

// A run over "keep" and its duplicate "dup" (0.5 importance) with `meanwhile` done between the
// run's load and its archiving of "dup".
template <class T>
async::Task<std::pair<PipelineResult, T>> consolidate_during(ConsolidationPipeline& consolidation,
                                                             async::Task<T> meanwhile) {
  const ConsolidateRequest run{.tenant = "acme"};
  auto [consolidated, other] =
      co_await async::gather(consolidation.execute(run), std::move(meanwhile));
  co_return std::pair{std::move(consolidated), std::move(other)};
}

async::Task<PipelineResult> judge_dup(FeedbackPipeline& feedback) {
  const FeedbackRequest judgement{
      .result_id = "dup",
      .feedback_type = "relevant",
      .context = TenantContext{.tenant_id = "acme", .permissions = {"memory:admin"}}};
  co_return co_await feedback.execute(judgement);
}

TEST(ConsolidationPipeline, AnArchiveKeepsWhatOthersWroteDuringTheRun) {
  Consolidator c;
  c.add("keep", "green tea");
  c.add("dup", "green tea").importance_score = 0.5;
  for (const auto& record : c.records) async::run(c.backend->put(record));
  c.records.clear();
  auto reads = std::make_shared<MemoryReadRepository>(c.backend);
  auto writes = std::make_shared<MemoryWriteRepository>(c.backend);
  auto locks = std::make_shared<RecordLocks>();
  ConsolidationPipeline consolidation(reads, writes, {.record_locks = locks});
  FeedbackPipeline feedback(nullptr, reads, writes, {.record_locks = locks});

  c.backend->yield_in_next_query = true;
  const auto [consolidated, judged] =
      async::run(consolidate_during(consolidation, judge_dup(feedback)));
  EXPECT_EQ(list(consolidated, "deduplicated"), (std::vector<std::string>{"dup"}));
  EXPECT_EQ(judged.metadata["importance_adjusted"], true);
  const MemoryRecord dup = c.stored("dup");
  EXPECT_TRUE(dup.is_archived);
  EXPECT_EQ(dup.metadata["superseded_by"], "keep");
  EXPECT_DOUBLE_EQ(dup.importance_score, 0.55);  // the feedback is not lost
  EXPECT_EQ(dup.version, 2);

  SCOPED_TRACE("a record removed from storage meanwhile is not written back");
  MemoryRecord again = record_of("dup2", "green tea");
  again.importance_score = 0.5;
  async::run(c.backend->put(again));
  c.backend->yield_in_next_query = true;
  async::run(consolidate_during(consolidation, c.backend->delete_("dup2", "acme")));
  EXPECT_EQ(async::run(c.backend->get("dup2", "acme")), nullptr);
}

// A host's backend whose every write, a batch as one, takes 3 s of loop time once `slow` is set,
// as a remote store under load does.
class SlowWritesBackend : public backend::InMemoryBackend {
 public:
  bool slow = false;

 protected:
  async::Task<void> do_put(MemoryRecord record) override {
    if (slow) co_await async::sleep(3000);
    co_await InMemoryBackend::do_put(std::move(record));
  }
  async::Task<void> do_put_many(std::vector<MemoryRecord> records) override {
    if (slow) co_await async::sleep(3000);
    co_await InMemoryBackend::do_put_many(std::move(records));
  }
};

// A host's backend with no batch write of its own: its put_many is the interface's default, one
// put per record. The write numbered `hang_at` (counting from 1 in `writes`) never answers in time.
// The ids of the records it stored, in order, are in `written`.
class OneRecordAtATimeBackend : public backend::InMemoryBackend {
 public:
  int hang_at = 0;
  int writes = 0;
  std::vector<std::string> written;

 protected:
  async::Task<void> do_put(MemoryRecord record) override {
    if (++writes == hang_at) co_await async::sleep(60000);
    written.push_back(record.id);
    co_await InMemoryBackend::do_put(std::move(record));
  }
  async::Task<void> do_put_many(std::vector<MemoryRecord> records) override {
    return MemoryBackend::do_put_many(std::move(records));
  }
};

// Three WORKING records of one session: one ripe group.
template <class Backend = SlowWritesBackend>
std::shared_ptr<Backend> one_ripe_group() {
  auto backend = std::make_shared<Backend>();
  for (const char* id : {"w1", "w2", "w3"}) {
    MemoryRecord record = record_of(id, std::string("Worked on ") + id + ". More.");
    record.memory_type = MemoryType::WORKING;
    record.importance_score = 0.9;
    record.session_id = "s1";
    async::run(backend->put(record));
  }
  if constexpr (std::is_same_v<Backend, SlowWritesBackend>) backend->slow = true;
  return backend;
}

ConsolidationPipeline pipeline_over(const std::shared_ptr<backend::MemoryBackend>& backend) {
  return ConsolidationPipeline(std::make_shared<MemoryReadRepository>(backend),
                               std::make_shared<MemoryWriteRepository>(backend), {});
}

// Exactly one summary of the group, live, and every member archived into it.
void expect_summarised_once(backend::MemoryBackend& backend) {
  const auto summaries =
      async::run(backend.query({.tenant = "acme", .types = {MemoryType::SUMMARY}}));
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_FALSE(summaries[0]->is_archived);
  EXPECT_EQ(summaries[0]->metadata, (Value{{"consolidated_from_session", "s1"}}));
  for (const char* id : {"w1", "w2", "w3"}) {
    const backend::RecordRef member = async::run(backend.get(id, "acme"));
    ASSERT_TRUE(member) << id;
    EXPECT_TRUE(member->is_archived) << id;
    EXPECT_EQ(member->metadata["superseded_by"], summaries[0]->id) << id;
  }
}

// The caller gives up at 1 s, while the summary and its members' archives are written (0-3 s) as
// one batch: the promotion lands whole before the caller's TimeoutError, so the caller's next run
// finds no live member to summarise a second time.
TEST(ConsolidationPipeline, APromotionGivenUpLandsWholeBeforeItsCallerRaises) {
  auto backend = one_ripe_group();
  ConsolidationPipeline pipeline = pipeline_over(backend);
  async::run(
      [](ConsolidationPipeline& pipeline) -> async::Task<void> {
        EXPECT_THROW(
            co_await async::wait_for(pipeline.execute(ConsolidateRequest{.tenant = "acme"}), 1000),
            TimeoutError);
        EXPECT_EQ(async::current_loop().time(), 3000);
        co_await pipeline.execute(ConsolidateRequest{.tenant = "acme"});
      }(pipeline),
      {.virtual_time = true});
  expect_summarised_once(*backend);
}

// The promotion's writes over a backend without a batch of its own, cut at each in turn (the
// caller gives up, then the landing's bound passes): when the caller's await returns no summary
// is stored (it is written last), and the caller's next run finishes the group it began, with one
// summary.
TEST(ConsolidationPipeline, APromotionCutOverAOneRecordAtATimeBackendIsFinishedByTheNextRun) {
  const auto uncut = one_ripe_group<OneRecordAtATimeBackend>();
  uncut->writes = 0;
  async::run(pipeline_over(uncut).execute(ConsolidateRequest{.tenant = "acme"}));
  expect_summarised_once(*uncut);
  const int writes = uncut->writes;
  ASSERT_EQ(writes, 4);  // three archives, then the summary
  for (int cut_at = 1; cut_at <= writes; ++cut_at) {
    SCOPED_TRACE(cut_at);
    auto backend = one_ripe_group<OneRecordAtATimeBackend>();
    backend->writes = 0;
    backend->hang_at = cut_at;
    ConsolidationPipeline pipeline = pipeline_over(backend);
    async::run(
        [](ConsolidationPipeline& pipeline, OneRecordAtATimeBackend& backend) -> async::Task<void> {
          EXPECT_THROW(co_await async::wait_for(
                           pipeline.execute(ConsolidateRequest{.tenant = "acme"}), 1000),
                       TimeoutError);
          const auto held =
              co_await backend.query({.tenant = "acme", .types = {MemoryType::SUMMARY}});
          EXPECT_EQ(held.size(), 0u);
          backend.hang_at = 0;
          co_await pipeline.execute(ConsolidateRequest{.tenant = "acme"});
        }(pipeline, *backend),
        {.virtual_time = true});
    expect_summarised_once(*backend);
  }
}

// The report's "promoted" lists the members in the order they are archived: the groups in the
// order their keys first occur, each group's members oldest first, as its summary's
// `derived_from`, whatever order their ids sort in (the order their locks are taken in).
TEST(ConsolidationPipeline, PromotedListsTheMembersInTheOrderTheyAreArchived) {
  auto backend = std::make_shared<OneRecordAtATimeBackend>();
  const host::Timestamp base = memory_now().minus_ms(3'600'000);
  // Session s2 occurs first; in each session the ids sort opposite to the members' age.
  const std::vector<std::tuple<const char*, const char*, int>> members{
      {"b1", "s2", 2}, {"c1", "s1", 5}, {"b2", "s2", 1},
      {"c2", "s1", 4}, {"b3", "s2", 0}, {"c3", "s1", 3}};
  for (const auto& [id, session, minute] : members) {
    MemoryRecord record = record_of(id, std::string("Worked on ") + id + ". More.");
    record.memory_type = MemoryType::WORKING;
    record.session_id = session;
    record.created_at = record.updated_at = base.plus_ms(minute * 60'000.0);
    async::run(backend->put(record));
  }
  backend->written.clear();
  const PipelineResult result =
      async::run(pipeline_over(backend).execute(ConsolidateRequest{.tenant = "acme"}));
  const std::vector<std::string> in_age_order{"b3", "b2", "b1", "c3", "c2", "c1"};
  EXPECT_EQ(list(result, "promoted"), in_age_order);
  std::vector<std::string> derived;
  for (const auto& summary :
       async::run(backend->query({.tenant = "acme", .types = {MemoryType::SUMMARY}}))) {
    derived.insert(derived.end(), summary->derived_from.begin(), summary->derived_from.end());
  }
  EXPECT_EQ(derived, in_age_order);
  std::vector<std::string> archived;
  for (const auto& id : backend->written) {
    if (id.substr(0, 4) != "sum_") archived.push_back(id);
  }
  EXPECT_EQ(archived, in_age_order);
}

// Two runs of one tenant at once, through two pipelines over one backend, take turns: the second
// loads once the first has archived the group.
TEST(ConsolidationPipeline, RunsOfOneTenantAtOnceSummariseAGroupOnce) {
  auto backend = one_ripe_group();
  ConsolidationPipeline first = pipeline_over(backend);
  ConsolidationPipeline second = pipeline_over(backend);
  async::run(
      [](ConsolidationPipeline& first, ConsolidationPipeline& second) -> async::Task<void> {
        co_await async::gather(first.execute(ConsolidateRequest{.tenant = "acme"}),
                               second.execute(ConsolidateRequest{.tenant = "acme"}));
      }(first, second),
      {.virtual_time = true});
  expect_summarised_once(*backend);
}

// A promotion over a host's backend that writes a batch one record at a time still ends, when the
// program ends during it, within the landing's bound, whatever the group's size.
TEST(ConsolidationPipeline, APromotionAtTheLoopsEndIsBoundedWhateverTheGroupsSize) {
  class OneAtATime : public backend::InMemoryBackend {
   protected:
    async::Task<void> do_put_many(std::vector<MemoryRecord> records) override {
      for (MemoryRecord& record : records) {
        co_await async::sleep(3000);
        co_await InMemoryBackend::do_put(std::move(record));
      }
    }
  };
  auto backend = std::make_shared<OneAtATime>();
  for (int i = 0; i < 100; ++i) {
    MemoryRecord record = record_of("w" + std::to_string(i),
                                    "alpha" + std::to_string(i) + " beta" + std::to_string(i * 7));
    record.memory_type = MemoryType::WORKING;
    record.importance_score = 0.9;
    record.session_id = "s1";
    async::run(backend->put(record));
  }
  ConsolidationPipeline pipeline(std::make_shared<MemoryReadRepository>(backend),
                                 std::make_shared<MemoryWriteRepository>(backend), {});
  async::DefaultEventLoop loop({.virtual_time = true});
  loop.run_until_complete([](ConsolidationPipeline& pipeline) -> async::Task<void> {
    async::spawn([](ConsolidationPipeline& pipeline) -> async::Task<void> {
      co_await pipeline.execute(ConsolidateRequest{.tenant = "acme"});
    }(pipeline));
    co_await async::sleep(1000);
  }(pipeline));
  const double start = loop.time();
  loop.shutdown();
  EXPECT_EQ(loop.time() - start, async::LANDING_BOUND_MS);
}

}  // namespace
}  // namespace korvel::memory::pipeline
