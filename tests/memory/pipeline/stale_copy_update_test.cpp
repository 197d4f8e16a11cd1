// A change of a record's lifecycle (archive, restore, delete, a consolidation's archives, the
// archive of a contradicted record) keeps its version, but an update made from a copy read before
// the change disagrees with the stored record on being archived or deleted: it is refused as a
// conflict, and the change stays.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/memory/clock.hpp"
#include "korvel/memory/pipeline/archive.hpp"
#include "korvel/memory/pipeline/consolidate.hpp"
#include "korvel/memory/pipeline/delete.hpp"
#include "korvel/memory/pipeline/restore.hpp"
#include "korvel/memory/pipeline/store.hpp"
#include "korvel/memory/pipeline/update.hpp"
#include "memory/support/pipeline_fixture.hpp"

namespace korvel::memory::pipeline {
namespace {

constexpr double DAY_MS = 86'400'000.0;

template <class Maker>
class StaleCopyUpdateTest : public testing::PipelineFixture<Maker> {
 protected:
  // A record of tenant "default" written now, important enough to stay, in no session.
  std::shared_ptr<MemoryRecord> fresh(std::string id, std::string content) {
    auto r = testing::record(std::move(id), "default", std::move(content));
    r->created_at = r->updated_at = memory_now();
    r->importance_score = 0.9;
    return r;
  }
  // One of a group of session "s1" that a consolidation promotes into a summary.
  std::shared_ptr<MemoryRecord> worked_on(const std::string& id) {
    auto r = fresh(id, "worked on " + id);
    r->memory_type = MemoryType::WORKING;
    r->session_id = "s1";
    return r;
  }
  void consolidate() {
    ConsolidationPipeline consolidation(this->reads, this->writes);
    const PipelineResult result = this->run(consolidation, ConsolidateRequest{.tenant = "default"});
    ASSERT_TRUE(result.success) << *result.error;
  }
  PipelineResult update_from(const MemoryRecord& copy) {
    UpdatePipeline update(this->writes, this->reads, this->scorer);
    auto changed = std::make_shared<MemoryRecord>(copy);
    changed->content += ", then more";
    return this->run(update, UpdateRequest{.record = changed, .expected_version = copy.version});
  }
  // The ids of the live summaries whose members include `id`.
  std::vector<std::string> live_summaries_of(const std::string& id) {
    std::vector<std::string> summaries;
    for (const auto& r : async::run(this->backend->entries("default"))) {
      if (r->memory_type != MemoryType::SUMMARY || r->is_archived) continue;
      for (const auto& member : r->derived_from) {
        if (member == id) summaries.push_back(r->id);
      }
    }
    return summaries;
  }
};
TYPED_TEST_SUITE(StaleCopyUpdateTest, testing::BothBackends);

TYPED_TEST(StaleCopyUpdateTest, AnUpdateFromACopyReadBeforeALifecycleChangeIsAConflict) {
  struct Road {
    const char* name;
    std::function<void()> prepare;  // stores "m1" and what the change needs beside it
    std::function<void()> change;   // changes the lifecycle of "m1"
  };
  auto store_m1 = [this] { this->put(this->fresh("m1", "the cache is stale")); };
  const std::vector<Road> roads = {
      {"archived", store_m1,
       [this] {
         ArchivePipeline archive(this->writes, this->reads);
         ASSERT_TRUE(this->run(archive, ArchiveRequest{.memory_id = "m1"}).success);
       }},
      {"restored",
       [this] {
         auto m1 = this->fresh("m1", "the cache is stale");
         m1->is_archived = true;
         m1->lifecycle = LifecycleState::ARCHIVED;
         this->put(m1);
       },
       [this] {
         RestorePipeline restore(this->writes, this->reads);
         ASSERT_TRUE(this->run(restore, RestoreRequest{.memory_id = "m1"}).success);
       }},
      {"deleted", store_m1,
       [this] {
         DeletePipeline remove(this->writes, this->reads);
         ASSERT_TRUE(this->run(remove, DeleteRequest{.memory_id = "m1"}).success);
       }},
      {"promoted into a summary",
       [this] {
         for (const char* id : {"m1", "m2", "m3"}) this->put(this->worked_on(id));
       },
       [this] { this->consolidate(); }},
      {"archived as a duplicate",
       [this] {
         auto m1 = this->fresh("m1", "green tea");
         m1->importance_score = 0.5;
         this->put(m1);
         this->put(this->fresh("m2", "green tea"));
       },
       [this] { this->consolidate(); }},
      {"forgotten",
       [this] {
         auto m1 = this->fresh("m1", "the cache is stale");
         m1->importance_score = 0.01;
         m1->created_at = m1->updated_at = memory_now().minus_ms(400 * DAY_MS);
         this->put(m1);
       },
       [this] { this->consolidate(); }},
      {"archived as contradicted", store_m1,
       [this] {
         this->scorer->contradictions = {
             {.memory_id = "new", .contradicts = {"m1"}, .reason = "negation"}};
         StorePipeline store(this->writes, this->scorer,
                             {.read_repo = this->reads, .contradiction_detection = true});
         ASSERT_TRUE(
             this->run(store, StoreRequest{.record = this->fresh("new", "the cache is fresh")})
                 .success);
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    for (const auto& r : async::run(this->backend->entries("default"))) {
      async::run(this->backend->delete_(r->id, "default"));
    }
    road.prepare();
    const MemoryRecord copy = *this->stored("m1");
    road.change();
    const MemoryRecord changed = *this->stored("m1");
    ASSERT_NE(changed.lifecycle, copy.lifecycle);

    const PipelineResult stale = this->update_from(copy);
    EXPECT_FALSE(stale.success);
    EXPECT_EQ(stale.error_code, "MemoryConflictError");
    const MemoryRecord after = *this->stored("m1");
    EXPECT_EQ(after.content, changed.content) << "the stale copy was written";
    EXPECT_TRUE(after == changed) << "the stale copy undid the change";
    // A copy read after the change updates as before.
    EXPECT_TRUE(this->update_from(changed).success);
  }
}

// A copy read now updates the record as before, archived or deleted alike, and the record keeps
// that standing; a new state that would archive, restore or delete it through an update is refused.
TYPED_TEST(StaleCopyUpdateTest, AFreshCopyUpdatesWhateverItsStandingButCannotChangeIt) {
  struct Standing {
    const char* name;
    bool archived;
    bool deleted;
    LifecycleState lifecycle;
  };
  const Standing standings[] = {
      {"live", false, false, LifecycleState::CREATED},
      {"archived", true, false, LifecycleState::ARCHIVED},
      {"deleted", false, true, LifecycleState::DELETED},
      {"archived, then deleted", true, true, LifecycleState::DELETED},
  };
  for (const Standing& standing : standings) {
    SCOPED_TRACE(standing.name);
    async::run(this->backend->clear("default"));
    auto m1 = this->fresh("m1", "the cache is stale");
    m1->is_archived = standing.archived;
    m1->is_deleted = standing.deleted;
    m1->lifecycle = standing.lifecycle;
    this->put(m1);
    const MemoryRecord stored = *this->stored("m1");

    const std::pair<const char*, bool MemoryRecord::*> flags[] = {
        {"is_archived flipped", &MemoryRecord::is_archived},
        {"is_deleted flipped", &MemoryRecord::is_deleted}};
    for (const auto& [flip, flag] : flags) {
      SCOPED_TRACE(flip);
      MemoryRecord flipped = stored;
      flipped.*flag = !(flipped.*flag);
      const PipelineResult refused = this->update_from(flipped);
      EXPECT_EQ(refused.error, "Memory 'm1' conflict: ");
      EXPECT_EQ(refused.error_code, "MemoryConflictError");
      EXPECT_TRUE(*this->stored("m1") == stored) << "the update changed the record's standing";
    }

    const PipelineResult updated = this->update_from(stored);
    ASSERT_TRUE(updated.success) << *updated.error;
    const MemoryRecord after = *this->stored("m1");
    EXPECT_EQ(after.content, "the cache is stale, then more");
    EXPECT_EQ(after.is_archived, standing.archived);
    EXPECT_EQ(after.is_deleted, standing.deleted);
    EXPECT_EQ(after.lifecycle, LifecycleState::UPDATED);
    EXPECT_EQ(after.version, stored.version + 1);
    EXPECT_EQ(after.previous_version, "m1@v" + std::to_string(stored.version));
  }
}

// The update of a member from a copy read before its group was summarised is refused, so the next
// consolidation finds no member live again to summarise a second time.
TYPED_TEST(StaleCopyUpdateTest, AGroupIsSummarisedOnceThoughAStaleCopyIsUpdatedBetweenRuns) {
  for (const char* id : {"m1", "m2", "m3"}) this->put(this->worked_on(id));
  const MemoryRecord copy = *this->stored("m1");
  this->consolidate();
  ASSERT_EQ(this->live_summaries_of("m1").size(), 1u);
  EXPECT_FALSE(this->update_from(copy).success);
  for (const char* id : {"m4", "m5", "m6"}) this->put(this->worked_on(id));
  this->consolidate();
  EXPECT_EQ(this->live_summaries_of("m1").size(), 1u);
  EXPECT_EQ(this->live_summaries_of("m4").size(), 1u);
}

}  // namespace
}  // namespace korvel::memory::pipeline
