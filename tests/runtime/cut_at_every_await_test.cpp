// Every operation that writes more than once for its caller, over host stores whose every call
// awaits, with the caller cancelled at each of those awaits in turn: what the stores hold when the
// caller's await returns is what they hold once everything has settled (nothing of the call runs
// on), and it is the state before the call or the one an uncut call leaves, never a part of it.
// The caller's next step, the same call again, then leaves what one uncut call leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/pipeline/consolidate.hpp"
#include "korvel/memory/pipeline/update.hpp"
#include "korvel/runtime/agent/conversation.hpp"
#include "korvel/runtime/agent/loops/common.hpp"
#include "korvel/runtime/knowledge/enrichment.hpp"
#include "korvel/runtime/knowledge/pipeline/ingest.hpp"
#include "korvel/runtime/knowledge/pipeline/reindex.hpp"
#include "korvel/runtime/knowledge/pipeline/update.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"
#include "memory/support/pipeline_fixture.hpp"
#include "support/handled_cancel.hpp"
#include "support/scripted_embedder.hpp"

namespace korvel {
namespace {

// What every store call of a case passes: the `cut_at`-th passage (from 1; 0 for none) cancels
// the caller, and each passage takes 1 ms of loop time.
struct Gate {
  int passed = 0;
  int cut_at = 0;
  async::TaskHandle<void> caller;

  async::Task<void> pass() {
    if (++passed == cut_at) caller.cancel();
    co_await async::sleep(1);
  }

  // Runs `call` as the caller, cancelled at the `at`-th store call it passes (0: never), until its
  // await returned.
  async::Task<void> run_cut_at(async::Task<void> call, int at) {
    passed = 0;
    cut_at = at;
    caller = async::spawn(std::move(call));
    try {
      co_await caller;
    } catch (const async::CancelledError&) {
    }
  }
};

class GatedConversation : public runtime::agent::ConversationManager {
 public:
  explicit GatedConversation(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  runtime::agent::InMemoryConversationManager held;

 protected:
  async::Task<runtime::agent::History> do_get_history(std::string id, std::int64_t limit) override {
    co_await gate_->pass();
    co_return co_await held.get_history(std::move(id), limit);
  }
  async::Task<void> do_add_message(std::string id, runtime::agent::MessageMap message) override {
    co_await gate_->pass();
    co_await held.add_message(std::move(id), std::move(message));
  }
  async::Task<void> do_reset(std::string id) override { co_await held.reset(std::move(id)); }

 private:
  std::shared_ptr<Gate> gate_;
};

class GatedBackend : public memory::backend::InMemoryBackend {
 public:
  explicit GatedBackend(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

 protected:
  async::Task<void> do_put(memory::MemoryRecord record) override {
    co_await gate_->pass();
    co_await InMemoryBackend::do_put(std::move(record));
  }
  async::Task<void> do_put_many(std::vector<memory::MemoryRecord> records) override {
    co_await gate_->pass();
    co_await InMemoryBackend::do_put_many(std::move(records));
  }
  async::Task<memory::backend::RecordRef> do_get(std::string id, std::string tenant) override {
    co_await gate_->pass();
    co_return co_await InMemoryBackend::do_get(std::move(id), std::move(tenant));
  }
  async::Task<std::vector<memory::backend::RecordRef>> do_query(
      memory::backend::QueryOptions options) override {
    co_await gate_->pass();
    co_return co_await InMemoryBackend::do_query(std::move(options));
  }

 private:
  std::shared_ptr<Gate> gate_;
};

template <class Store>
class Gated : public Store {
 public:
  explicit Gated(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

  async::Task<void> store(std::string key, runtime::knowledge::StoredValue value,
                          std::optional<runtime::knowledge::StoredValue> metadata,
                          std::optional<std::string> tenant) override {
    co_await gate_->pass();
    co_await Store::store(std::move(key), std::move(value), std::move(metadata), std::move(tenant));
  }
  async::Task<std::optional<runtime::knowledge::StoredValue>> get(
      std::string key, std::optional<std::string> tenant) override {
    co_await gate_->pass();
    co_return co_await Store::get(std::move(key), std::move(tenant));
  }

 protected:
  std::shared_ptr<Gate> gate_;
};

class GatedVectors : public Gated<runtime::knowledge::InMemoryVectorStore> {
 public:
  using Gated::Gated;
  async::Task<void> store_vector(std::string key, runtime::knowledge::Embedding embedding,
                                 runtime::knowledge::StoredValue held,
                                 std::optional<std::string> tenant) override {
    co_await gate_->pass();
    co_await InMemoryVectorStore::store_vector(std::move(key), std::move(embedding),
                                               std::move(held), std::move(tenant));
  }
};

// One case: stores seeded with their gate open, the operation as its caller runs it, and the
// stores' state as text; for a call that keeps counts of what it stored, those counts as text.
struct Scenario {
  std::function<async::Task<void>()> operation;
  std::function<async::Task<std::string>()> state;
  std::function<async::Task<std::string>()> counts{};
};

struct Case {
  const char* name;
  std::function<async::Task<Scenario>(std::shared_ptr<Gate>)> make;
  // The same call again ends where one uncut call ends. Not for a turn or a chunk's update, which
  // add another, nor for a re-index, which a source left "indexing" by a cut refuses.
  bool again_leaves_one_call = true;
};

std::string text_of(const runtime::knowledge::StoredValue& value) {
  if (const auto* chunk =
          std::get_if<std::shared_ptr<const runtime::knowledge::contracts::KnowledgeChunk>>(
              &value)) {
    const auto& embedding = (*chunk)->embedding;
    return (*chunk)->content + (embedding.empty() ? "" : "@" + std::to_string(embedding.front()));
  }
  if (const auto* map = std::get_if<Value>(&value)) return map->dump();
  return "?";
}

async::Task<std::string> items_of(runtime::knowledge::StorageProvider& store) {
  std::string out;
  for (const auto& [key, value] : co_await store.items(std::nullopt)) {
    out += key + "=" + text_of(value) + ";";
  }
  co_return out;
}

async::Task<std::string> records_of(memory::backend::InMemoryBackend& backend) {
  std::string out;
  for (const auto& record : co_await backend.entries("acme")) {
    out += record->id + ":v" + std::to_string(record->version) + ":" + record->content +
           (record->is_archived ? ":archived" : "") + ";";
  }
  // Summaries take a fresh id each: one group summarised once reads alike however often it ran.
  co_return std::regex_replace(out, std::regex("sum_[0-9a-f]+"), "sum");
}

async::Task<Scenario> a_turn(std::shared_ptr<Gate> gate) {
  auto store = std::make_shared<GatedConversation>(gate);
  co_return Scenario{
      .operation = [store] { return runtime::agent::loops::record_turn(store, "c", "Q", "A"); },
      .state = [store]() -> async::Task<std::string> {
        std::string out;
        for (const auto& message : co_await store->held.get_history("c", 0)) {
          out += message.at("content").get<std::string>() + ";";
        }
        co_return out;
      }};
}

async::Task<Scenario> a_memory_update(std::shared_ptr<Gate> gate) {
  auto backend = std::make_shared<GatedBackend>(gate);
  co_await backend->put({.id = "m1", .content = "old", .tenant = "acme", .version = 1});
  auto pipeline = std::make_shared<memory::pipeline::UpdatePipeline>(
      std::make_shared<memory::MemoryWriteRepository>(backend),
      std::make_shared<memory::MemoryReadRepository>(backend),
      std::make_shared<memory::testing::ScriptedIntelligence>());
  co_return Scenario{.operation = [pipeline]() -> async::Task<void> {
                       auto record = std::make_shared<memory::MemoryRecord>(memory::MemoryRecord{
                           .id = "m1", .content = "new", .tenant = "acme", .version = 1});
                       co_await pipeline->execute(memory::pipeline::UpdateRequest{
                           .record = record, .expected_version = 1});
                     },
                     .state = [backend] { return records_of(*backend); }};
}

template <class Backend = GatedBackend>
async::Task<Scenario> a_consolidation(std::shared_ptr<Gate> gate) {
  auto backend = std::make_shared<Backend>(gate);
  for (const char* id : {"w1", "w2", "w3"}) {
    co_await backend->put({.id = id,
                           .content = std::string("worked on ") + id,
                           .memory_type = memory::MemoryType::WORKING,
                           .tenant = "acme",
                           .session_id = "s1",
                           .importance_score = 0.9});
  }
  auto pipeline = std::make_shared<memory::pipeline::ConsolidationPipeline>(
      std::make_shared<memory::MemoryReadRepository>(backend),
      std::make_shared<memory::MemoryWriteRepository>(backend));
  co_return Scenario{
      .operation = [pipeline]() -> async::Task<void> {
        co_await pipeline->execute(memory::pipeline::ConsolidateRequest{.tenant = "acme"});
      },
      .state = [backend] { return records_of(*backend); }};
}

// A knowledge registry whose source, content and vector stores pass the gate.
struct Knowledge {
  explicit Knowledge(const std::shared_ptr<Gate>& gate)
      : sources(std::make_shared<Gated<runtime::knowledge::InMemoryMetadataStore>>(gate)),
        content(std::make_shared<Gated<runtime::knowledge::InMemoryContentStore>>(gate)),
        vectors(std::make_shared<GatedVectors>(gate)) {
    storage->register_("metadata", sources);
    storage->register_("content", content);
    storage->register_("vector", vectors);
    storage->register_("binary", std::make_shared<runtime::knowledge::InMemoryBinaryStore>());
  }
  async::Task<std::string> state() const {
    std::string held;
    for (const auto& value : co_await vectors->all(std::nullopt)) held += text_of(value) + ";";
    co_return "content " + co_await items_of(*content) + " vectors " + held;
  }
  // The counts source "s1" keeps, read past the gate.
  async::Task<std::string> counts() const {
    const auto held = co_await sources->InMemoryMetadataStore::get("s1", std::nullopt);
    if (!held) co_return "no source";
    const auto& source =
        *std::get<std::shared_ptr<const runtime::knowledge::contracts::KnowledgeSource>>(*held);
    co_return std::to_string(source.chunk_count) + " chunks, " +
        source.metadata.value("document_count", Value(nullptr)).dump() + " documents";
  }

  std::shared_ptr<runtime::knowledge::StorageRegistry> storage =
      std::make_shared<runtime::knowledge::StorageRegistry>();
  std::shared_ptr<Gated<runtime::knowledge::InMemoryMetadataStore>> sources;
  std::shared_ptr<Gated<runtime::knowledge::InMemoryContentStore>> content;
  std::shared_ptr<GatedVectors> vectors;
  std::shared_ptr<test_support::ScriptedEmbedder> embedder =
      std::make_shared<test_support::ScriptedEmbedder>();
};

runtime::knowledge::pipeline::KnowledgeIngestRequest upload() {
  return {.documents = {Value{{"id", "a"}, {"content", "alpha beta"}}},
          .source_id = "s1",
          .source_title = "Guide",
          .chunk_size = 64,
          .chunk_overlap = 0};
}

async::Task<Scenario> a_knowledge_ingest(std::shared_ptr<Gate> gate) {
  auto knowledge = std::make_shared<Knowledge>(gate);
  auto ingest = std::make_shared<runtime::knowledge::pipeline::IngestPipeline>(
      runtime::knowledge::pipeline::IngestPipelineOptions{
          .storage = knowledge->storage,
          .enrichment = std::make_shared<runtime::knowledge::BasicEnrichmentProvider>(),
          .embedder = knowledge->embedder});
  co_return Scenario{
      .operation = [ingest]() -> async::Task<void> { co_await ingest->execute(upload()); },
      .state = [knowledge] { return knowledge->state(); },
      .counts = [knowledge] { return knowledge->counts(); }};
}

async::Task<Scenario> a_knowledge_update(std::shared_ptr<Gate> gate) {
  auto knowledge = std::make_shared<Knowledge>(gate);
  runtime::knowledge::pipeline::IngestPipeline ingest(
      {.storage = knowledge->storage,
       .enrichment = std::make_shared<runtime::knowledge::BasicEnrichmentProvider>(),
       .embedder = knowledge->embedder});
  co_await ingest.execute(upload());
  const std::string chunk_id = (co_await knowledge->content->items(std::nullopt)).at(0).first;
  auto update = std::make_shared<runtime::knowledge::pipeline::UpdatePipeline>(
      runtime::knowledge::pipeline::UpdatePipelineOptions{.storage = knowledge->storage,
                                                          .embedder = knowledge->embedder});
  co_return Scenario{
      .operation = [update, chunk_id]() -> async::Task<void> {
        co_await update->execute(runtime::knowledge::pipeline::KnowledgeUpdateRequest{
            .chunk_id = chunk_id, .content = "gamma delta"});
      },
      .state = [knowledge] { return knowledge->state(); }};
}

async::Task<Scenario> a_knowledge_reindex(std::shared_ptr<Gate> gate) {
  auto knowledge = std::make_shared<Knowledge>(gate);
  runtime::knowledge::pipeline::IngestPipeline ingest(
      {.storage = knowledge->storage,
       .enrichment = std::make_shared<runtime::knowledge::BasicEnrichmentProvider>(),
       .embedder = knowledge->embedder});
  co_await ingest.execute(upload());
  auto reindex = std::make_shared<runtime::knowledge::pipeline::ReindexPipeline>(
      runtime::knowledge::pipeline::ReindexPipelineOptions{
          .storage = knowledge->storage,
          .embedder =
              std::make_shared<test_support::ScriptedEmbedder>(std::vector<double>{0.8, 0.6})});
  co_return Scenario{
      .operation = [reindex]() -> async::Task<void> {
        co_await reindex->execute(runtime::knowledge::pipeline::KnowledgeReindexRequest{
            .source_id = "s1", .re_embed = true});
      },
      .state = [knowledge] { return knowledge->state(); }};
}

// For a fresh scenario with the caller cut at `cut_at` (0: never), the state when its await
// returned, once everything settled, and after the same call again, with the counts then; and how
// many store calls the call passed.
struct Outcome {
  std::string before, at_return, settled, again, again_counts;
  int passed = 0;
};

async::Task<Outcome> cut_once(const Case& c, int cut_at) {
  auto gate = std::make_shared<Gate>();
  Scenario scenario = co_await c.make(gate);
  Outcome outcome;
  outcome.before = co_await scenario.state();
  co_await gate->run_cut_at(scenario.operation(), cut_at);
  outcome.passed = gate->passed;
  outcome.at_return = co_await scenario.state();
  co_await async::sleep(60000);
  outcome.settled = co_await scenario.state();
  gate->cut_at = 0;
  co_await scenario.operation();
  outcome.again = co_await scenario.state();
  if (scenario.counts) outcome.again_counts = co_await scenario.counts();
  co_return outcome;
}

void expect_whole_or_nothing(const Case& c, const Outcome& cut, const Outcome& whole) {
  EXPECT_EQ(cut.settled, cut.at_return);
  EXPECT_TRUE(cut.at_return == cut.before || cut.at_return == whole.at_return)
      << cut.at_return << "\nbefore: " << cut.before << "\nwhole: " << whole.at_return;
  if (c.again_leaves_one_call) {
    EXPECT_EQ(cut.again, whole.at_return);
    EXPECT_EQ(cut.again_counts, whole.again_counts);
  }
}

TEST(CutAtEveryAwait, WhatACallLeavesIsSettledWhenItReturnsAndWholeOrNothing) {
  const std::vector<Case> cases{
      {"a conversation turn", a_turn, false},
      {"a memory update", a_memory_update},
      {"a consolidation", a_consolidation<>},
      {"a knowledge ingest", a_knowledge_ingest},
      {"a knowledge update", a_knowledge_update, false},
      {"a knowledge re-index", a_knowledge_reindex, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome whole = async::run(cut_once(c, 0), {.virtual_time = true});
    ASSERT_GT(whole.passed, 1);
    ASSERT_NE(whole.at_return, whole.before);
    for (int cut_at = 1; cut_at <= whole.passed; ++cut_at) {
      SCOPED_TRACE(cut_at);
      expect_whole_or_nothing(c, async::run(cut_once(c, cut_at), {.virtual_time = true}), whole);
    }
  }
}

// ---- The same calls under callers of other shapes --------------------------------------------
//
// A session that handled a cancel of its own (caught, not withdrawn) and landed something of its
// own since, long before the call: the call is nobody's give-up, and the caller's cut at each await
// leaves what it leaves under a fresh caller. A host's landing whose step runs the call under a
// time limit of its own, passing during each store call in turn: the call's own landings are
// shielded from it, whole or not at all.

using Operation = std::function<async::Task<void>()>;

async::Task<void> landed_then_later(Operation call) {
  async::Landing own;
  co_await own.run(async::sleep(1));
  co_await async::sleep(30000);
  co_await call();
}

Operation long_after_a_handled_cancel(Operation call) {
  return [call] { return test_support::after_a_handled_cancel(landed_then_later(call)); };
}

async::Task<void> under_a_limit(Operation call, double limit_ms) {
  try {
    co_await async::wait_for(call(), limit_ms);
  } catch (const TimeoutError&) {
  }
}

async::Task<void> in_a_hosts_landing(Operation call, double limit_ms) {
  async::Landing host;
  co_await host.run(under_a_limit(std::move(call), limit_ms));
}

// The call in a host's landing whose step gives it `limit_ms`, the first time only (the same call
// again has no limit).
Operation within_a_hosts_landing(Operation call, double limit_ms) {
  auto first = std::make_shared<bool>(true);
  return [call, limit_ms, first] {
    const double limit =
        std::exchange(*first, false) ? limit_ms : std::numeric_limits<double>::infinity();
    return in_a_hosts_landing(call, limit);
  };
}

async::Task<Scenario> shaped(std::function<async::Task<Scenario>(std::shared_ptr<Gate>)> make,
                             std::function<Operation(Operation)> shape,
                             std::shared_ptr<Gate> gate) {
  Scenario scenario = co_await make(std::move(gate));
  scenario.operation = shape(std::move(scenario.operation));
  co_return scenario;
}

Case shaped_case(const Case& c, std::function<Operation(Operation)> shape) {
  return {c.name,
          [make = c.make, shape](std::shared_ptr<Gate> gate) {
            return shaped(make, shape, std::move(gate));
          },
          c.again_leaves_one_call};
}

// cut_once on a loop of its own; an empty outcome (and a failure) when a call raised
// CancelledError though nothing but the gate, when given, cancelled it.
std::optional<Outcome> outcome_of(const Case& c, int cut_at) {
  try {
    return async::run(cut_once(c, cut_at), {.virtual_time = true});
  } catch (const async::CancelledError&) {
    ADD_FAILURE() << "a call raised CancelledError that nobody cancelled";
    return std::nullopt;
  }
}

// The call long after a handled cancel, uncut, leaves what it leaves under a fresh caller; cut at
// each await, the state before or that.
void expect_whole_long_after_a_handled_cancel(const Case& plain, const Outcome& whole) {
  const Case later = shaped_case(plain, long_after_a_handled_cancel);
  const std::optional<Outcome> uncut = outcome_of(later, 0);
  ASSERT_TRUE(uncut);
  EXPECT_EQ(uncut->at_return, whole.at_return);
  for (int cut_at = 1; cut_at <= uncut->passed; ++cut_at) {
    SCOPED_TRACE(cut_at);
    if (const std::optional<Outcome> cut = outcome_of(later, cut_at)) {
      expect_whole_or_nothing(later, *cut, whole);
    }
  }
}

// The call in a host's landing under a limit that passes during each of its store calls in turn
// (each takes 1 ms: during the k-th for a limit of k - 0.5 ms).
void expect_whole_under_a_limit_in_a_hosts_landing(const Case& plain, const Outcome& whole) {
  for (int during = 1; during <= whole.passed; ++during) {
    SCOPED_TRACE(during);
    const Case limited = shaped_case(plain, [during](Operation call) {
      return within_a_hosts_landing(std::move(call), during - 0.5);
    });
    if (const std::optional<Outcome> cut = outcome_of(limited, 0)) {
      expect_whole_or_nothing(limited, *cut, whole);
    }
  }
}

TEST(CutAtEveryAwait, UnderACallerThatHandledACancelLongBeforeOrInAHostsLandingUnderALimit) {
  const std::vector<Case> cases{
      {"a conversation turn", a_turn, false},
      {"a memory update", a_memory_update},
      {"a knowledge ingest", a_knowledge_ingest},
      {"a knowledge update", a_knowledge_update, false},
  };
  for (const Case& plain : cases) {
    SCOPED_TRACE(plain.name);
    const Outcome whole = async::run(cut_once(plain, 0), {.virtual_time = true});
    ASSERT_GT(whole.passed, 1);
    {
      SCOPED_TRACE("long after a handled cancel");
      expect_whole_long_after_a_handled_cancel(plain, whole);
    }
    {
      SCOPED_TRACE("in a host's landing under a limit");
      expect_whole_under_a_limit_in_a_hosts_landing(plain, whole);
    }
  }
}

// A consolidation over a host backend that writes a batch one record at a time, each write taking
// 4 s, so that the landing's bound lets only a prefix of a promotion land once its caller gave up.
// Runs cut alike at one await then each land what the last left missing, until the group is
// summarised as one uncut call leaves it: nothing of a call runs on after its await returned, no
// summary is stored before all its members are archived, and the runs end where an uncut call
// ends, or, cut before anything is written, where they began.

// The gated backend without a batch write of its own, each write taking 4 s.
class SlowOneAtATimeBackend : public GatedBackend {
 public:
  using GatedBackend::GatedBackend;

 protected:
  async::Task<void> do_put(memory::MemoryRecord record) override {
    co_await async::sleep(4000);
    co_await GatedBackend::do_put(std::move(record));
  }
  async::Task<void> do_put_many(std::vector<memory::MemoryRecord> records) override {
    return MemoryBackend::do_put_many(std::move(records));
  }
};

// The stores' state before the first run and after each of `runs` runs cut at `cut_at` (0: never);
// whether each run's state when its await returned stayed once everything settled; and the most
// store calls a run passed.
struct CutRuns {
  std::vector<std::string> states;
  bool settled = true;
  int passed = 0;
};

async::Task<CutRuns> consolidations_cut_at(int cut_at, int runs) {
  auto gate = std::make_shared<Gate>();
  Scenario scenario = co_await a_consolidation<SlowOneAtATimeBackend>(gate);
  CutRuns out;
  out.states.push_back(co_await scenario.state());
  for (int run = 0; run < runs; ++run) {
    co_await gate->run_cut_at(scenario.operation(), cut_at);
    out.passed = std::max(out.passed, gate->passed);
    const std::string at_return = co_await scenario.state();
    co_await async::sleep(60000);
    if (co_await scenario.state() != at_return) out.settled = false;
    out.states.push_back(at_return);
  }
  co_return out;
}

TEST(CutAtEveryAwait, AConsolidationOverAOneRecordAtATimeBackendFinishesInRunsCutAlike) {
  const CutRuns whole = async::run(consolidations_cut_at(0, 1), {.virtual_time = true});
  const std::string& before = whole.states.front();
  const std::string& done = whole.states.back();
  ASSERT_NE(done, before);
  ASSERT_GT(whole.passed, 1);
  for (int cut_at = 1; cut_at <= whole.passed; ++cut_at) {
    SCOPED_TRACE(cut_at);
    // As many runs as the uncut promotion writes records: each lands one at least.
    const CutRuns cut = async::run(consolidations_cut_at(cut_at, 4), {.virtual_time = true});
    EXPECT_TRUE(cut.settled);
    for (const std::string& state : cut.states) {
      if (state.find("sum:") != std::string::npos) EXPECT_EQ(state, done);
    }
    const std::string& last = cut.states.back();
    EXPECT_TRUE(last == done ||
                std::all_of(cut.states.begin(), cut.states.end(),
                            [&](const std::string& state) { return state == before; }))
        << last;
  }
}

}  // namespace
}  // namespace korvel
