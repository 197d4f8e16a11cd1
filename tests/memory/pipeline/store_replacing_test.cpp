// The store pipeline's write of a record replacing a stored one: refused before anything is spent
// on it when the caller may not replace the stored record, and, beside the other writers of that
// record, holding the record's lock from its check of the stored record to its write.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "korvel/async/async.hpp"
#include "korvel/memory/pipeline/archive.hpp"
#include "korvel/memory/pipeline/store.hpp"
#include "korvel/memory/reindex.hpp"
#include "memory/support/gated_backend.hpp"
#include "memory/support/pipeline_fixture.hpp"

namespace korvel::memory::pipeline {
namespace {

using testing::record;

// A store of `request` started while `other` is parked at the backend's gate, given turns, then
// the gate opened; whether the store succeeded.
template <class Other>
async::Task<bool> store_while_parked(StorePipeline& store, StoreRequest request, Other other,
                                     testing::GatedBackend& backend) {
  auto parked = async::spawn(std::move(other));
  co_await backend.parked.wait();
  auto storing = async::spawn(store.execute(request));
  for (int turn = 0; turn < 20 && !storing.done(); ++turn) co_await async::yield_now();
  backend.opened.set();
  co_await parked;
  co_return (co_await storing).success;
}

TEST(StorePipelineReplacing, AReadChangeWriteInProgressLandsBeforeTheStore) {
  // Each writer is parked after reading "m1" under its lock; the store replacing "m1" meanwhile
  // must not be overwritten by the state that writer read.
  enum class Writer { REINDEXER, ARCHIVE };
  for (const Writer writer : {Writer::REINDEXER, Writer::ARCHIVE}) {
    SCOPED_TRACE(writer == Writer::REINDEXER ? "reindexer" : "archive");
    auto backend = std::make_shared<testing::GatedBackend>();
    auto reads = std::make_shared<MemoryReadRepository>(backend);
    auto writes = std::make_shared<MemoryWriteRepository>(backend);
    async::run(writes->store(*record("m1", "default", "old text")));
    StorePipeline store(writes, std::make_shared<testing::ScriptedIntelligence>());
    EmbeddingReindexer reindexer(reads, writes, std::make_shared<testing::ScriptedEmbedder>());
    ArchivePipeline archive(writes, reads);
    backend->park_after_get = "m1";
    const StoreRequest replacing{.record = record("m1", "default", "new text")};
    const ArchiveRequest archiving{.memory_id = "m1"};
    auto race = [&]() -> async::Task<bool> {
      if (writer == Writer::REINDEXER) {
        co_return co_await store_while_parked(store, replacing, reindexer.reindex("default"),
                                              *backend);
      }
      co_return co_await store_while_parked(store, replacing, archive.execute(archiving), *backend);
    };
    EXPECT_TRUE(async::run(race()));
    const backend::RecordRef kept = async::run(reads->get("m1", "default"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->content, "new text") << "a store answered success was overwritten";
    EXPECT_FALSE(kept->is_archived) << "the store came last: its record stands as written";
  }
}

// u1's store of "prefs" started while u2's store of "prefs" is parked at `park`; whether each
// succeeded, and the owner of the record kept.
struct Outcome {
  bool u2_stored = false;
  bool u1_stored = false;
  std::string owner{};
};

class GatedEmbedder : public testing::ScriptedEmbedder {
 public:
  bool armed = false;
  std::function<void()> as_next_embed_begins{};  // run once
  async::Event parked, opened;
  async::Task<std::vector<double>> embed(std::string text) override {
    if (as_next_embed_begins) std::exchange(as_next_embed_begins, {})();
    if (std::exchange(armed, false)) {
      parked.set();
      co_await opened.wait();
    }
    co_return co_await ScriptedEmbedder::embed(std::move(text));
  }
};

StoreRequest owned_by(const std::string& user, bool with_vector) {
  auto owned = record("prefs", "acme", user + "'s preferences");
  owned->user_id = user;
  if (with_vector) owned->embedding = std::vector<double>{0.6, 0.8};
  return {.record = owned, .context = TenantContext{.tenant_id = "acme", .user_id = user}};
}

TEST(StorePipelineReplacing, ARefusedReplacementIsNeitherScoredNorEmbedded) {
  // u2 may not replace u1's record: the store is refused before its record is scored or the
  // embedder is asked, so an embedder that would fail does not hide the refusal.
  for (const bool embedder_fails : {false, true}) {
    SCOPED_TRACE(embedder_fails ? "the embedder would fail" : "the embedder would answer");
    auto backend = std::make_shared<backend::InMemoryBackend>();
    auto reads = std::make_shared<MemoryReadRepository>(backend);
    auto writes = std::make_shared<MemoryWriteRepository>(backend);
    async::run(writes->store(*owned_by("u1", true).record));
    auto embedder = std::make_shared<testing::ScriptedEmbedder>();
    if (embedder_fails) {
      embedder->vector_for = [](const std::string&) -> std::vector<double> {
        throw RuntimeError("the embedding service is down");
      };
    }
    StorePipeline store(writes, std::make_shared<testing::ScriptedIntelligence>(),
                        {.read_repo = reads, .embedder = embedder});
    const StoreRequest refused = owned_by("u2", false);
    const MemoryRecord before = *refused.record;
    const PipelineResult result = async::run(store.execute(refused));
    EXPECT_EQ(result.error_code, "MemoryPermissionError");
    EXPECT_EQ(embedder->calls, 0);
    EXPECT_EQ(*refused.record, before) << "the refused record was scored or embedded";
    EXPECT_EQ(async::run(reads->get("prefs", "acme"))->user_id, "u1");
  }
}

TEST(StorePipelineReplacing, TheRightToReplaceIsJudgedOnTheRecordHeldAtTheWrite) {
  // u2 may not replace u1's records (in turn u2 is refused); nothing is stored as either store
  // begins, so both pass the first check. Parked in its embedder, u2's store finds u1's record
  // stored meanwhile and is refused under the lock; parked after its read under the lock, it
  // writes, and u1's store, waiting for the lock, is refused.
  enum class Park { IN_THE_EMBEDDER, AFTER_READING_UNDER_THE_LOCK };
  for (const Park park : {Park::IN_THE_EMBEDDER, Park::AFTER_READING_UNDER_THE_LOCK}) {
    SCOPED_TRACE(park == Park::IN_THE_EMBEDDER ? "in the embedder" : "after the locked read");
    auto backend = std::make_shared<testing::GatedBackend>();
    auto reads = std::make_shared<MemoryReadRepository>(backend);
    auto writes = std::make_shared<MemoryWriteRepository>(backend);
    auto embedder = std::make_shared<GatedEmbedder>();
    StorePipeline store(writes, std::make_shared<testing::ScriptedIntelligence>(),
                        {.read_repo = reads, .embedder = embedder});
    async::Event& parked = park == Park::IN_THE_EMBEDDER ? embedder->parked : backend->parked;
    async::Event& opened = park == Park::IN_THE_EMBEDDER ? embedder->opened : backend->opened;
    if (park == Park::IN_THE_EMBEDDER) {
      embedder->armed = true;
    } else {
      // u2's first check has read by the time it embeds: its next read is the one under the lock.
      embedder->as_next_embed_begins = [&backend = *backend] { backend.park_after_get = "prefs"; };
    }
    const StoreRequest late = owned_by("u2", false), early = owned_by("u1", true);
    auto race = [&]() -> async::Task<Outcome> {
      auto second = async::spawn(store.execute(late));
      co_await parked.wait();
      auto first = async::spawn(store.execute(early));
      for (int turn = 0; turn < 20 && !first.done(); ++turn) co_await async::yield_now();
      opened.set();
      Outcome outcome;
      outcome.u1_stored = (co_await first).success;
      outcome.u2_stored = (co_await second).success;
      const backend::RecordRef kept = co_await reads->get("prefs", "acme");
      if (kept) outcome.owner = kept->user_id;
      co_return outcome;
    };
    const Outcome outcome = async::run(race());
    EXPECT_NE(outcome.u1_stored, outcome.u2_stored) << "one store replaced the other's record";
    EXPECT_EQ(outcome.owner, outcome.u1_stored ? "u1" : "u2");
    EXPECT_EQ(outcome.owner, park == Park::IN_THE_EMBEDDER ? "u1" : "u2");
  }
}

}  // namespace
}  // namespace korvel::memory::pipeline
