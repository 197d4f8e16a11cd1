// A consolidation's promotion writes its members' archives before its summary. Over a backend
// that writes a batch one record at a time a cut or a failed write leaves members archived into a
// summary that is not stored, and the next run finishes that promotion, writing only what is
// missing. What the library reads of stored records to do so (members archived as promoted into a
// summary the tenant does not hold, all of one group) never lets a stored record make a run archive
// records outside that group, hide a record for good, or stop the tenant's runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/qdrant/qdrant.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/memory/pipeline/consolidate.hpp"
#include "korvel/memory/pipeline/store.hpp"
#include "memory/pipeline/search_support.hpp"
#include "memory/support/pipeline_fakes.hpp"
#include "peers/qdrant_peer.hpp"

namespace korvel::memory::pipeline {
namespace {

using testing::record_of;

// A host's backend with no batch write of its own (the interface's put_many, one put per record).
// Counts its writes; the write numbered `hang_at` (from 1 in `writes`) never answers in time.
class OneAtATimeBackend : public backend::InMemoryBackend {
 public:
  int writes = 0;
  int hang_at = 0;

 protected:
  async::Task<void> do_put(MemoryRecord record) override {
    if (++writes == hang_at) co_await async::sleep(60000);
    co_await InMemoryBackend::do_put(std::move(record));
  }
  async::Task<void> do_put_many(std::vector<MemoryRecord> records) override {
    return MemoryBackend::do_put_many(std::move(records));
  }
};

ConsolidationPipeline pipeline_over(const std::shared_ptr<backend::MemoryBackend>& backend) {
  return ConsolidationPipeline(std::make_shared<MemoryReadRepository>(backend),
                               std::make_shared<MemoryWriteRepository>(backend));
}

// A record of `type` for `user` in session `session`, `minute` minutes into the past hour.
MemoryRecord member(std::string id, MemoryType type, std::string user, std::string session,
                    int minute) {
  MemoryRecord record = record_of(id, "Noted " + id + ". More.");
  record.memory_type = type;
  record.user_id = std::move(user);
  record.session_id = std::move(session);
  record.importance_score = 0.9;
  record.created_at = record.updated_at = memory_now().minus_ms((60 - minute) * 60'000.0);
  return record;
}

MemoryRecord working(std::string id, std::string user, int minute) {
  return member(std::move(id), MemoryType::WORKING, std::move(user), "s1", minute);
}

MemoryRecord archived_into(MemoryRecord record, const std::string& summary) {
  record.is_archived = true;
  record.lifecycle = LifecycleState::ARCHIVED;
  record.metadata = {{"consolidation_reason", "promoted"}, {"superseded_by", summary}};
  return record;
}

MemoryRecord summary_of(std::string id, std::string user, std::vector<std::string> members,
                        Value metadata = {{"consolidated_from_session", "s1"}}) {
  MemoryRecord record = member(std::move(id), MemoryType::SUMMARY, std::move(user), "s1", 30);
  record.derived_from = std::move(members);
  record.metadata = std::move(metadata);
  return record;
}

template <class Change>
MemoryRecord with(MemoryRecord record, Change change) {
  change(record);
  return record;
}

// The tenant's records by id: "id", " archived" (" into <summary>" when it names one), a
// summary's members in brackets; a summary id the library drew reads "sum".
std::string state_of(backend::MemoryBackend& store) {
  auto records = async::run(store.entries("acme"));
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a->id < b->id; });
  std::string out;
  for (const auto& record : records) {
    out += record->id;
    if (record->is_archived) {
      out += " archived";
      const auto into = record->metadata.is_object() ? record->metadata.find("superseded_by")
                                                     : record->metadata.end();
      if (into != record->metadata.end() && into->is_string()) {
        out += " into " + into->get<std::string>();
      }
    }
    if (record->memory_type == MemoryType::SUMMARY) {
      std::string members;
      for (const auto& id : record->derived_from) members += (members.empty() ? "" : ",") + id;
      out += " [" + members + "]";
    }
    out += "; ";
  }
  return std::regex_replace(out, std::regex("sum_[0-9a-f]{12}"), "sum");
}

struct Stored {
  const char* name;
  std::vector<MemoryRecord> records;
  std::string after;                  // the state after a run, and after the next
  std::vector<std::string> promoted;  // what the first run reports
  int writes;                         // the first run's, over a backend writing one at a time
  // A state a cut leaves over a backend writing one record at a time, finished there; over one
  // storing a batch whole no cut leaves it, and the runs leave it as stored.
  bool left_by_a_cut = false;
};

// Stores `row`'s records, over SQLite or a backend that writes one record at a time, and runs a
// consolidation twice.
void consolidate_twice(const Stored& row, bool sqlite) {
  auto one_at_a_time = std::make_shared<OneAtATimeBackend>();
  std::shared_ptr<backend::MemoryBackend> store = one_at_a_time;
  if (sqlite) store = std::make_shared<backend::SQLiteBackend>();
  for (const MemoryRecord& record : row.records) async::run(store->put(record));
  const std::string stored = state_of(*store);
  const bool left_as_stored = sqlite && row.left_by_a_cut;
  const std::string after = left_as_stored ? stored : row.after;
  one_at_a_time->writes = 0;
  ConsolidationPipeline consolidate = pipeline_over(store);
  const PipelineResult first =
      async::run(consolidate.execute(ConsolidateRequest{.tenant = "acme"}));
  ASSERT_TRUE(first.success) << first.error.value_or("");
  EXPECT_EQ((*first.report())["promoted"].get<std::vector<std::string>>(),
            left_as_stored ? std::vector<std::string>{} : row.promoted);
  EXPECT_EQ(state_of(*store), after);
  if (!sqlite) EXPECT_EQ(one_at_a_time->writes, row.writes);
  one_at_a_time->writes = 0;
  const PipelineResult second =
      async::run(consolidate.execute(ConsolidateRequest{.tenant = "acme"}));
  ASSERT_TRUE(second.success) << second.error.value_or("");
  EXPECT_EQ(state_of(*store), after);
  if (!sqlite) EXPECT_EQ(one_at_a_time->writes, 0);
}

// Stored states a cut leaves over a backend writing one record at a time, and states any caller
// can store (none of these records' fields is refused by the store pipeline), each consolidated
// twice over a host backend that writes one record at a time and over SQLite (metadata kept as
// JSON, a batch stored in one transaction).
TEST(ConsolidationFinishing, WhatStoredRecordsNameIsFinishedOnlyForTheirOwnGroup) {
  const std::string cut = "sum_0123456789ab";  // a summary id the library drew
  const Value pending{{"promotion_pending", true}};
  const std::vector<Stored> table{
      {"a cut after the first archive: the rest of the group joins the summary, not rewritten",
       {archived_into(working("w1", "u1", 1), cut), working("w2", "u1", 2), working("w3", "u1", 3)},
       "sum [w1,w2,w3]; w1 archived into sum; w2 archived into sum; w3 archived into sum; ",
       {"w1", "w2", "w3"},
       3,
       true},
      {"a cut before the summary: only the summary is written",
       {archived_into(working("w1", "u1", 1), cut), archived_into(working("w2", "u1", 2), cut),
        archived_into(working("w3", "u1", 3), cut)},
       "sum [w1,w2,w3]; w1 archived into sum; w2 archived into sum; w3 archived into sum; ",
       {"w1", "w2", "w3"},
       1,
       true},
      {"another user's records of the session are not of the group",
       {archived_into(working("w1", "u1", 1), cut), working("w2", "u1", 2),
        working("b1", "bob", 3)},
       "b1; sum [w1,w2]; w1 archived into sum; w2 archived into sum; ",
       {"w1", "w2"},
       2,
       true},
      {"a summary marked pending, naming another user's preferences",
       {member("b1", MemoryType::PREFERENCE, "bob", "s1", 1),
        member("b2", MemoryType::PREFERENCE, "bob", "s1", 2),
        summary_of("note", "alice", {"b1", "b2"}, pending)},
       "b1; b2; note [b1,b2]; ",
       {},
       0},
      {"an archived summary marked pending, naming records of its own group",
       {working("w1", "alice", 1), working("w2", "alice", 2),
        with(summary_of("note", "alice", {"w1", "w2"}, pending),
             [](MemoryRecord& r) { r.is_archived = true; })},
       "note archived [w1,w2]; w1; w2; ",
       {},
       0},
      {"a summary marked pending, naming a record whose metadata is a list, beside a ripe group",
       {with(member("odd", MemoryType::PREFERENCE, "alice", "s1", 1),
             [](MemoryRecord& r) {
               r.metadata = Value::array({"a", "b"});
             }),
        summary_of("note", "alice", {"odd"}, pending), working("m1", "bob", 2),
        working("m2", "bob", 3), working("m3", "bob", 4)},
       "m1 archived into sum; m2 archived into sum; m3 archived into sum; note [odd]; odd; sum "
       "[m1,m2,m3]; ",
       {"m1", "m2", "m3"},
       4},
      {"a ripe group whose member's metadata is a list",
       {with(working("w1", "u1", 1), [](MemoryRecord& r) { r.metadata = Value::array({1}); }),
        working("w2", "u1", 2), working("w3", "u1", 3)},
       "sum [w1,w2,w3]; w1 archived into sum; w2 archived into sum; w3 archived into sum; ",
       {"w1", "w2", "w3"},
       4},
      {"a preference archived as promoted into a summary not stored",
       {archived_into(member("p1", MemoryType::PREFERENCE, "u1", "s1", 1), "gone"),
        member("p2", MemoryType::PREFERENCE, "u1", "s1", 2)},
       "p1 archived into gone; p2; ",
       {},
       0},
      {"records of two users archived into one summary not stored",
       {archived_into(working("w1", "u1", 1), "gone"),
        archived_into(working("b1", "bob", 2), "gone"), working("b2", "bob", 3)},
       "b1 archived into gone; b2; w1 archived into gone; ",
       {},
       0},
      {"a deleted record archived into a summary not stored",
       {with(archived_into(working("w1", "u1", 1), "gone"),
             [](MemoryRecord& r) { r.is_deleted = true; }),
        working("w2", "u1", 2)},
       "w1 archived into gone; w2; ",
       {},
       0},
      {"members of a summary archived since",
       {archived_into(working("w1", "u1", 1), "done"),
        archived_into(working("w2", "u1", 2), "done"),
        with(summary_of("done", "u1", {"w1", "w2"}),
             [](MemoryRecord& r) {
               r.is_archived = true;
               r.lifecycle = LifecycleState::ARCHIVED;
             })},
       "done archived [w1,w2]; w1 archived into done; w2 archived into done; ",
       {},
       0},
      {"members of a summary deleted since",
       {archived_into(working("w1", "u1", 1), "done"),
        with(summary_of("done", "u1", {"w1"}), [](MemoryRecord& r) { r.is_deleted = true; })},
       "done [w1]; w1 archived into done; ",
       {},
       0},
      {"members of a summary whose time to live ran out",
       {archived_into(working("w1", "u1", 1), "done"),
        archived_into(working("w2", "u1", 2), "done"),
        with(summary_of("done", "u1", {"w1", "w2"}), [](MemoryRecord& r) { r.ttl = 60; })},
       "done [w1,w2]; w1 archived into done; w2 archived into done; ",
       {},
       0},
      {"a record archived into another user's record whose time to live ran out",
       {with(member("ctx", MemoryType::CONTEXT, "bob", "s1", 1),
             [](MemoryRecord& r) { r.ttl = 60; }),
        archived_into(working("w1", "alice", 2), "ctx"), working("w2", "alice", 3)},
       "ctx; w1 archived into ctx; w2; ",
       {},
       0},
  };
  for (const Stored& row : table) {
    SCOPED_TRACE(row.name);
    for (const bool sqlite : {false, true}) {
      SCOPED_TRACE(sqlite ? "SQLite" : "one record at a time");
      consolidate_twice(row, sqlite);
    }
  }
}

// Counts its calls; a summary of its contents joined.
class CountingSummarizer : public ContentSummarizer {
 public:
  int calls = 0;

  async::Task<std::string> summarize(std::vector<std::string> contents) override {
    ++calls;
    std::string joined;
    for (const auto& content : contents) joined += content;
    co_return joined;
  }
};

// The id of the tenant's one stored summary.
std::string summary_id(backend::MemoryBackend& store) {
  const auto summaries =
      async::run(store.query({.tenant = "acme", .types = {MemoryType::SUMMARY}}));
  EXPECT_EQ(summaries.size(), 1u);
  return summaries.empty() ? "" : summaries.front()->id;
}

struct Left {
  const char* name;
  // Brings the store to the state the runs start from, through `consolidate` where it promotes.
  std::function<void(backend::MemoryBackend& store, ConsolidationPipeline& consolidate)> leave;
};

// Over backends storing a batch whole (in one step, in one transaction), members archived as
// promoted into a summary the tenant does not hold are never left by a cut: the summary was
// removed since, or a caller stored them so. A run leaves them as they are: it writes nothing,
// summarises nothing, and reports nothing promoted.
TEST(ConsolidationFinishing, OverABackendStoringABatchWholeNoSummaryIsWrittenForMembersArchived) {
  const auto ripe_group = [](backend::MemoryBackend& store) {
    for (int i = 1; i <= 3; ++i) async::run(store.put(working("w" + std::to_string(i), "u1", i)));
  };
  const std::vector<Left> table{
      {"a summary the backend removed",
       [&](backend::MemoryBackend& store, ConsolidationPipeline& consolidate) {
         ripe_group(store);
         async::run(consolidate.execute(ConsolidateRequest{.tenant = "acme"}));
         EXPECT_TRUE(async::run(store.delete_(summary_id(store), "acme")));
       }},
      {"a summary whose time to live ran out, removed by the expiry sweep",
       [&](backend::MemoryBackend& store, ConsolidationPipeline& consolidate) {
         ripe_group(store);
         async::run(consolidate.execute(ConsolidateRequest{.tenant = "acme"}));
         MemoryRecord expiring = *async::run(store.get(summary_id(store), "acme"));
         expiring.ttl = 60;
         expiring.created_at = memory_now().minus_ms(120'000.0);
         async::run(store.put(expiring));
         EXPECT_EQ(async::run(store.delete_expired("acme")), 1);
       }},
      {"members a caller stored archived as promoted into an id the tenant does not hold",
       [](backend::MemoryBackend& store, ConsolidationPipeline&) {
         const std::string into = "sum_0123456789ab";
         async::run(store.put(archived_into(working("w1", "u1", 1), into)));
         async::run(store.put(archived_into(working("w2", "u1", 2), into)));
         async::run(store.put(working("w3", "u1", 3)));
       }},
  };
  const Value nothing_done{{"deduplicated", Value::array()},
                           {"promoted", Value::array()},
                           {"forgotten", Value::array()},
                           {"skipped_needs_review", 0}};
  for (const Left& row : table) {
    SCOPED_TRACE(row.name);
    for (const bool sqlite : {false, true}) {
      SCOPED_TRACE(sqlite ? "SQLite" : "in memory");
      std::shared_ptr<backend::MemoryBackend> store =
          sqlite
              ? std::shared_ptr<backend::MemoryBackend>(std::make_shared<backend::SQLiteBackend>())
              : std::make_shared<backend::InMemoryBackend>();
      auto summarizer = std::make_shared<CountingSummarizer>();
      ConsolidationPipeline consolidate(std::make_shared<MemoryReadRepository>(store),
                                        std::make_shared<MemoryWriteRepository>(store),
                                        {.summarizer = summarizer});
      row.leave(*store, consolidate);
      const std::string left = state_of(*store);
      summarizer->calls = 0;
      for (int run = 0; run < 2; ++run) {
        const PipelineResult result =
            async::run(consolidate.execute(ConsolidateRequest{.tenant = "acme"}));
        ASSERT_TRUE(result.success) << result.error.value_or("");
        EXPECT_EQ(*result.report(), nothing_done);
        EXPECT_EQ(state_of(*store), left);
      }
      EXPECT_EQ(summarizer->calls, 0);
    }
  }
}

// Writes a summary of its contents joined, once running `meanwhile` first: a writer acting between
// a run's load and its landing.
class SummarizerWithMeanwhile : public ContentSummarizer {
 public:
  std::function<async::Task<void>()> meanwhile;

  async::Task<std::string> summarize(std::vector<std::string> contents) override {
    if (auto first = std::exchange(meanwhile, nullptr)) co_await first();
    std::string joined;
    for (const auto& content : contents) joined += content;
    co_return joined;
  }
};

// The id a finishing writes its summary under is read from stored records: a record another user
// stores under it after the run loaded (through the store pipeline, which writes under the record's
// lock) is kept, and the group's promotion is left to a later run.
TEST(ConsolidationFinishing, ARecordStoredUnderTheSummarysIdMeanwhileIsKept) {
  auto store = std::make_shared<OneAtATimeBackend>();
  async::run(store->put(archived_into(working("w1", "alice", 1), "note")));
  async::run(store->put(working("w2", "alice", 2)));
  auto reads = std::make_shared<MemoryReadRepository>(store);
  auto writes = std::make_shared<MemoryWriteRepository>(store);
  StorePipeline storing(writes, std::make_shared<testing::ScriptedIntelligence>(),
                        {.read_repo = reads});
  auto summarizer = std::make_shared<SummarizerWithMeanwhile>();
  summarizer->meanwhile = [&]() -> async::Task<void> {
    const TenantContext bob{.tenant_id = "acme", .user_id = "bob", .permissions = {"memory:store"}};
    const PipelineResult stored = co_await storing.execute(StoreRequest{
        .record = std::make_shared<MemoryRecord>(member("note", MemoryType::FACT, "bob", "s2", 40)),
        .context = bob});
    EXPECT_TRUE(stored.success) << stored.error.value_or("");
  };
  ConsolidationPipeline consolidate(reads, writes, {.summarizer = summarizer});
  const PipelineResult result =
      async::run(consolidate.execute(ConsolidateRequest{.tenant = "acme"}));
  ASSERT_TRUE(result.success) << result.error.value_or("");
  EXPECT_EQ((*result.report())["promoted"], Value::array());
  EXPECT_EQ(state_of(*store), "note; w1 archived into note; w2; ");
  const auto note = async::run(store->get("note", "acme"));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->user_id, "bob");
  EXPECT_EQ(note->content, "Noted note. More.");
}

// Whether every stored summary's members are archived into it (no live member beside it) and
// every member archived as promoted names a summary that is live or not stored (none hidden
// behind a summary no read shows).
void expect_no_half_promotion(backend::MemoryBackend& store) {
  for (const auto& record : async::run(store.entries("acme"))) {
    if (record->memory_type == MemoryType::SUMMARY) {
      EXPECT_FALSE(record->is_archived) << record->id;
      for (const auto& id : record->derived_from) {
        const auto member = async::run(store.get(id, "acme"));
        EXPECT_TRUE(member && member->is_archived) << id << " beside " << record->id;
      }
    } else if (record->is_archived) {
      const auto into = async::run(store.get(record->metadata.value("superseded_by", ""), "acme"));
      EXPECT_TRUE(!into || !into->is_archived) << record->id;
    }
  }
}

// Runs cut alike over a backend writing one record at a time: each run's `k`-th write never
// answers within the landing's bound once the caller gave up. Each run lands what the last left
// missing, so the group is summarised once within as many runs as an uncut promotion writes;
// between runs no summary stands beside live members or archived. Cut at its first write, no run
// writes anything, and nothing is hidden.
TEST(ConsolidationFinishing, RunsCutAlikeFinishAPromotion) {
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    auto store = std::make_shared<OneAtATimeBackend>();
    for (int i = 1; i <= 3; ++i) {
      async::run(store->put(working("w" + std::to_string(i), "u1", i)));
    }
    const std::string before = state_of(*store);
    ConsolidationPipeline consolidate = pipeline_over(store);
    int runs = 0;
    for (; runs < 4; ++runs) {
      store->writes = 0;
      store->hang_at = k;
      async::run(
          [](ConsolidationPipeline& consolidate) -> async::Task<void> {
            try {
              co_await async::wait_for(consolidate.execute(ConsolidateRequest{.tenant = "acme"}),
                                       1000);
            } catch (const TimeoutError&) {
            }
          }(consolidate),
          {.virtual_time = true});
      expect_no_half_promotion(*store);
      if (!async::run(store->query({.tenant = "acme", .types = {MemoryType::SUMMARY}})).empty())
        break;
    }
    if (k == 1) {
      EXPECT_EQ(state_of(*store), before);
      continue;
    }
    EXPECT_LT(runs, 4);
    EXPECT_EQ(state_of(*store),
              "sum [w1,w2,w3]; w1 archived into sum; w2 archived into sum; w3 archived into sum; ");
  }
}

// Over the Qdrant peer, whose backend writes a batch one upsert per record, the promotion's
// upsert numbered `k` is refused: the run fails, what landed stays, and the next run finishes the
// group with one summary.
TEST(ConsolidationFinishing, APromotionWhoseWriteFailedOverQdrantIsFinishedByTheNextRun) {
  test_support::peers::QdrantPeer peer;
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    auto store = std::make_shared<backend::QdrantBackend>(backend::QdrantOptions{
        .url = peer.url(), .collection = "finishing" + std::to_string(k), .vector_size = 2});
    for (int i = 1; i <= 3; ++i) {
      async::run(store->put(working("w" + std::to_string(i), "u1", i)));
    }
    std::atomic<int> upserts = 0;
    peer.on_request([&](const test_support::peers::QdrantPeer::Seen& seen) {
      const bool upsert = seen.method == "PUT" && seen.path.ends_with("/points");
      if (upsert && ++upserts == k) peer.fail_next(400);
    });
    ConsolidationPipeline consolidate = pipeline_over(store);
    EXPECT_FALSE(async::run(consolidate.execute(ConsolidateRequest{.tenant = "acme"})).success);
    peer.on_request({});
    expect_no_half_promotion(*store);
    EXPECT_TRUE(async::run(consolidate.execute(ConsolidateRequest{.tenant = "acme"})).success);
    EXPECT_EQ(state_of(*store),
              "sum [w1,w2,w3]; w1 archived into sum; w2 archived into sum; w3 archived into sum; ");
  }
}

}  // namespace
}  // namespace korvel::memory::pipeline
