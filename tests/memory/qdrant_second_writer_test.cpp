// The Qdrant backend with another writer acting at the moment between two of its requests: the
// loopback peer calls a hook before it answers each request, and the hook writes through a
// second backend on the same collection. Nothing here depends on timing.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/memory/backend/qdrant/qdrant.hpp"
#include "peers/qdrant_peer.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory::backend {
namespace {

using async::run;
using host::Timestamp;
using korvel::test_support::peers::QdrantPeer;

const Timestamp T0 = Timestamp::naive(2024, 5, 1, 12);
constexpr std::int64_t FAR_TTL = 1'000'000'000;

MemoryRecord rec(std::string id, std::string tenant, std::optional<std::int64_t> ttl,
                 std::string content = "first", Timestamp created = T0) {
  MemoryRecord r{.id = std::move(id),
                 .content = std::move(content),
                 .tenant = std::move(tenant),
                 .created_at = created,
                 .updated_at = created};
  r.ttl = ttl;
  return r;
}

class QdrantSecondWriterTest : public ::testing::Test {
 protected:
  QdrantBackend make(std::int64_t page_size = 1'000) {
    return QdrantBackend({.url = peer.url(), .vector_size = 2, .page_size = page_size});
  }

  // Runs `act` once, before the `nth` POST (a read or delete; puts are PUTs) reaches the peer
  // whose path holds `path`.
  void act_before(int nth, std::string path, std::function<void()> act) {
    posts_ = 0;
    acted_ = false;
    peer.on_request(
        [this, nth, path = std::move(path), act = std::move(act)](const QdrantPeer::Seen& seen) {
          if (seen.method != "POST" || seen.path.find(path) == std::string::npos) return;
          if (++posts_ == nth) {
            act();
            acted_ = true;
          }
        });
  }
  bool acted() const { return acted_; }

  korvel::test_support::ManualWallClock clock{T0.as_aware()};
  QdrantPeer peer;
  QdrantBackend writer = make();

 private:
  std::atomic<int> posts_{0};
  std::atomic<bool> acted_{false};
};

TEST_F(QdrantSecondWriterTest, SweepDeletesOnlyPointsStillHoldingWhatItJudgedExpired) {
  struct Case {
    const char* name;
    MemoryRecord again;  // put by the other writer between the sweep's read and its count
    bool kept;
  };
  const Timestamp later = T0.plus_ms(60'000);
  const std::vector<Case> cases = {
      {"kept for good", rec("k2", "t", std::nullopt, "again", later), true},
      {"another lifetime", rec("k2", "t", FAR_TTL, "again", later), true},
      {"the same age and lifetime", rec("k2", "t", 1, "again"), false},
  };
  clock.advance_ms(120'000);  // a lifetime of 1 s is over for what was made at T0
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 5; ++i) run(writer.put(rec("k" + std::to_string(i), "t", 1)));
    QdrantBackend sweeper = make();
    act_before(1, "/points/count", [&] { run(writer.put(c.again)); });
    const std::int64_t removed = run(sweeper.delete_expired("t"));
    peer.on_request({});
    ASSERT_TRUE(acted());
    EXPECT_EQ(removed, c.kept ? 4 : 5);
    const RecordRef found = run(writer.get("k2", "t"));
    EXPECT_EQ(found != nullptr, c.kept && !c.again.is_expired());
    EXPECT_EQ(peer.point_count("memory"), c.kept ? 1u : 0u);
    run(writer.clear_all_tenants());
  }
}

TEST_F(QdrantSecondWriterTest, CountReadsEachRecordOnceWhateverLifetimeItHasMeanwhile) {
  constexpr int kRecords = 7;
  auto all_with = [&](const std::string& tenant, std::optional<std::int64_t> ttl) {
    std::vector<MemoryRecord> records;
    for (int i = 0; i < kRecords; ++i) records.push_back(rec("r" + std::to_string(i), tenant, ttl));
    return records;
  };
  // Every record gains (or loses) a lifetime before each of the count's requests in turn; with a
  // page of 3 the count reads three pages.
  int tenant_number = 0;
  for (std::int64_t page_size : {1'000, 3}) {
    for (bool gains : {true, false}) {
      for (int nth = 1; nth <= (page_size == 3 ? 3 : 2); ++nth) {
        const std::string tenant = "t" + std::to_string(tenant_number++);
        SCOPED_TRACE(::testing::Message() << "page " << page_size << (gains ? ", gains" : ", loses")
                                          << " a ttl before request " << nth);
        run(writer.put_many(all_with(tenant, gains ? std::nullopt : std::optional(FAR_TTL))));
        QdrantBackend counter = make(page_size);
        act_before(nth, "/points/", [&] {
          run(writer.put_many(all_with(tenant, gains ? std::optional(FAR_TTL) : std::nullopt)));
        });
        EXPECT_EQ(run(counter.count(tenant)), kRecords);
        peer.on_request({});
        EXPECT_EQ(run(counter.count(tenant)), kRecords);
      }
    }
  }
}

TEST_F(QdrantSecondWriterTest, SweepCountsWhatItRemovedThoughTheRecordIsStoredAnewRightAfter) {
  // Three expired records, read one a page: before the sweep's next request after each delete,
  // the other writer stores the record that delete removed anew, live.
  clock.advance_ms(120'000);
  for (int i = 0; i < 3; ++i) run(writer.put(rec("k" + std::to_string(i), "t", 1)));
  std::map<std::string, std::string> id_of_point;
  for (int i = 0; i < 3; ++i) {
    id_of_point.emplace(QdrantBackend::point_id("t", "k" + std::to_string(i)),
                        "k" + std::to_string(i));
  }
  QdrantBackend sweeper = make(1);
  std::mutex seen_lock;
  std::vector<std::string> posts;      // the sweep's requests, by what they ask
  std::optional<std::string> removed;  // the record the last delete removed, not yet stored anew
  peer.on_request([&](const QdrantPeer::Seen& seen) {
    if (seen.method != "POST") return;  // the other writer's puts
    std::optional<std::string> again;
    {
      std::lock_guard held(seen_lock);
      posts.push_back(seen.path.substr(seen.path.rfind('/') + 1));
      again = std::exchange(removed, std::nullopt);
      if (posts.back() == "delete") {
        // The sweep names the point by id, in the first branch of its filter.
        const auto named = seen.json()["filter"]["should"][0]["must"][0]["has_id"][0];
        removed = id_of_point.at(named.get<std::string>());
      }
    }
    if (again) run(writer.put(rec(*again, "t", std::nullopt, "fresh", T0.plus_ms(60'000))));
  });
  EXPECT_EQ(run(sweeper.delete_expired("t")), 3);
  peer.on_request({});
  // Each page of expired points costs a read, a count and a delete.
  EXPECT_EQ(posts, (std::vector<std::string>{"scroll", "count", "delete", "scroll", "count",
                                             "delete", "scroll", "count", "delete"}));
  ASSERT_TRUE(removed);  // the last delete had no request after it
  for (const char* id : {"k0", "k1", "k2"}) {
    SCOPED_TRACE(id);
    const RecordRef found = run(writer.get(id, "t"));
    ASSERT_EQ(found != nullptr, id != *removed);
    if (found) EXPECT_EQ(found->content, "fresh");
  }
}

TEST_F(QdrantSecondWriterTest, CountBesideAWriterAtEachOfItsRequestsCountsOneStateOfEachRecord) {
  // Three records without a lifetime, two live ones with one and two expired, read two a page:
  // the other writer changes one record before each of the count's requests in turn. Each record
  // counts once, on what it held before or after the change.
  struct Act {
    const char* name;
    std::function<void()> run_it;
  };
  const Timestamp later = T0.plus_ms(60'000);
  const std::vector<Act> acts = {
      {"one without a lifetime gains one that is over",
       [&] { run(writer.put(rec("p0", "t", 1))); }},
      {"a live one loses its lifetime", [&] { run(writer.put(rec("l0", "t", std::nullopt))); }},
      {"a live one's lifetime is over", [&] { run(writer.put(rec("l0", "t", 1))); }},
      {"an expired one is put again live",
       [&] { run(writer.put(rec("x0", "t", FAR_TTL, "again", later))); }},
      {"an expired one is put again without a lifetime",
       [&] { run(writer.put(rec("x0", "t", std::nullopt, "again", later))); }},
      {"an expired one is deleted", [&] { (void)run(writer.delete_("x0", "t")); }},
      {"a live one is deleted", [&] { (void)run(writer.delete_("l0", "t")); }},
      {"a live one is stored", [&] { run(writer.put(rec("new", "t", FAR_TTL, "new", later))); }},
  };
  auto live = [&] {
    std::int64_t n = 0;
    for (const auto& r : run(writer.entries("t"))) n += r->is_expired() ? 0 : 1;
    return n;
  };
  clock.advance_ms(120'000);
  for (const auto& act : acts) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(::testing::Message() << act.name << " before request " << nth);
      for (int i = 0; i < 3; ++i) run(writer.put(rec("p" + std::to_string(i), "t", std::nullopt)));
      for (int i = 0; i < 2; ++i) {
        run(writer.put(rec("l" + std::to_string(i), "t", FAR_TTL, "live", later)));
        run(writer.put(rec("x" + std::to_string(i), "t", 1)));
      }
      const std::int64_t before = live();
      QdrantBackend counter = make(2);
      act_before(nth, "/points/", act.run_it);
      const std::int64_t counted = run(counter.count("t"));
      peer.on_request({});
      if (!acted()) break;  // the count has fewer requests
      const std::int64_t after = live();
      EXPECT_TRUE(counted == before || counted == after)
          << counted << " counted; " << before << " live before, " << after << " after";
      run(writer.clear_all_tenants());
    }
  }
}

TEST_F(QdrantSecondWriterTest, ClearBesideAWriterPuttingRecordsAgainEnds) {
  std::vector<MemoryRecord> records;
  for (int i = 0; i < 7; ++i) records.push_back(rec("r" + std::to_string(i), "t", std::nullopt));
  run(writer.put_many(records));
  run(writer.put(rec("other", "u", std::nullopt)));
  QdrantBackend clearer = make(3);
  std::vector<MemoryRecord> again = records;
  for (auto& r : again) r.content = "again";
  act_before(2, "/points/scroll", [&] { run(writer.put_many(again)); });
  // Each of the 7 records stored before the clear began is removed once; those put again behind
  // the walk stay, whole.
  EXPECT_EQ(run(clearer.clear("t")), 7);
  ASSERT_TRUE(acted());
  peer.on_request({});
  const auto left = run(writer.entries("t"));
  EXPECT_EQ(left.size(), 3u);  // the first page, read before the writer acted
  for (const auto& r : left) EXPECT_EQ(r->content, "again");
  EXPECT_NE(run(writer.get("other", "u")), nullptr);

  // A server that acknowledges deletes and keeps the points does not loop the walk either.
  peer.keep_deleted_points();
  EXPECT_EQ(run(clearer.clear("t")), static_cast<std::int64_t>(left.size()));
}

TEST_F(QdrantSecondWriterTest, SweepBesideAWriterAtEachOfItsRequests) {
  // Five expired records and two live ones, read two a page: the other writer acts before each of
  // the sweep's requests in turn (reads, deletes and counts).
  struct Act {
    const char* name;
    std::function<void()> run_it;
    std::int64_t fewest, most;  // what the sweep, and a second one after it, may say they removed
    bool k2_live;               // k2 is there and live at the end
  };
  const Timestamp later = T0.plus_ms(60'000);
  const std::vector<Act> acts = {
      {"k2 put again for good",
       [&] { run(writer.put(rec("k2", "t", std::nullopt, "again", later))); }, 4, 5, true},
      {"k2 put again expired", [&] { run(writer.put(rec("k2", "t", 1, "again"))); }, 5, 6, false},
      {"a live record put", [&] { run(writer.put(rec("new", "t", FAR_TTL, "new", later))); }, 5, 5,
       false},
  };
  clock.advance_ms(120'000);
  for (const auto& act : acts) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(::testing::Message() << act.name << " before request " << nth);
      for (int i = 0; i < 5; ++i) run(writer.put(rec("k" + std::to_string(i), "t", 1)));
      for (int i = 0; i < 2; ++i) {
        run(writer.put(rec("live" + std::to_string(i), "t", FAR_TTL, "live", later)));
      }
      QdrantBackend sweeper = make(2);
      act_before(nth, "/points", act.run_it);
      const std::int64_t removed = run(sweeper.delete_expired("t"));
      peer.on_request({});
      if (!acted()) break;  // the sweep has fewer requests
      EXPECT_LE(removed, act.most);
      EXPECT_EQ(run(writer.get("k2", "t")) != nullptr, act.k2_live);
      for (int i = 0; i < 2; ++i) {
        EXPECT_NE(run(writer.get("live" + std::to_string(i), "t")), nullptr);
      }
      // What one sweep left expired (put again after it was read past), the next one removes.
      const std::int64_t after = run(sweeper.delete_expired("t"));
      EXPECT_GE(removed + after, act.fewest);
      EXPECT_LE(removed + after, act.most);
      run(writer.clear_all_tenants());
    }
  }
}

TEST_F(QdrantSecondWriterTest, ClearBesideAWriterAtEachOfItsRequests) {
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(::testing::Message() << "before request " << nth);
    std::vector<MemoryRecord> records;
    for (int i = 0; i < 7; ++i) records.push_back(rec("r" + std::to_string(i), "t", std::nullopt));
    run(writer.put_many(records));
    QdrantBackend clearer = make(3);
    act_before(nth, "/points", [&] {
      run(writer.put(rec("r0", "t", std::nullopt, "again")));
      run(writer.put(rec("late", "t", std::nullopt, "late")));
      (void)run(writer.delete_("r6", "t"));
    });
    const std::int64_t removed = run(clearer.clear("t"));
    peer.on_request({});
    if (!acted()) break;  // the clear has fewer requests
    EXPECT_GE(removed, 6);
    EXPECT_LE(removed, 9);
    EXPECT_LE(run(writer.count("t")), 2);
    run(writer.clear_all_tenants());
  }
}

}  // namespace
}  // namespace korvel::memory::backend
