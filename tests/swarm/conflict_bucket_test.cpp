#include "korvel/swarm/conflict/internal/conflict_bucket.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::swarm::conflict::internal {
namespace {

interfaces::ConflictPtr open_conflict(std::string id) {
  return std::make_shared<types::Conflict>(types::Conflict{.conflict_id = std::move(id)});
}

std::vector<std::string> evict_all(ConflictBucket& bucket) {
  std::vector<std::string> evicted;
  while (std::optional<std::string> id = bucket.evict_oldest_settled()) evicted.push_back(*id);
  return evicted;
}

TEST(ConflictBucket, EvictsSettledConflictsInStoreOrderWhateverOrderTheySettledIn) {
  ConflictBucket bucket;
  std::vector<interfaces::ConflictPtr> stored;
  for (int i = 0; i < 6; ++i) {
    stored.push_back(open_conflict("c" + std::to_string(i)));
    bucket.store(stored.back());
  }
  for (int i : {4, 1, 3}) {
    stored[i]->resolution = "winner:a";
    bucket.settled(stored[i]->conflict_id);
  }
  bucket.settled("c0");       // still open: no candidate
  bucket.settled("missing");  // never stored
  auto settled_when_stored = open_conflict("c6");
  settled_when_stored->resolution = "";
  bucket.store(settled_when_stored);
  EXPECT_EQ(evict_all(bucket), (std::vector<std::string>{"c1", "c3", "c4", "c6"}));
  EXPECT_EQ(bucket.conflicts().keys(), (std::vector<std::string>{"c0", "c2", "c5"}));
}

TEST(ConflictBucket, ACandidateReplacedByAnOpenRecordIsPassedOverUntilItSettlesAgain) {
  ConflictBucket bucket;
  for (const char* id : {"a", "b", "c"}) bucket.store(open_conflict(id));
  for (const char* id : {"a", "b"}) {
    bucket.get(id)->resolution = "done";
    bucket.settled(id);
  }
  auto reopened = open_conflict("a");
  bucket.store(reopened);  // replaces in place, open
  EXPECT_EQ(bucket.evict_oldest_settled(), "b");
  EXPECT_EQ(bucket.evict_oldest_settled(), std::nullopt);
  reopened->resolution = "done";
  bucket.settled("a");
  EXPECT_EQ(bucket.conflicts().keys(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(evict_all(bucket), std::vector<std::string>{"a"});
  EXPECT_EQ(bucket.get("c"), bucket.conflicts().at("c"));
  EXPECT_EQ(bucket.get("a"), nullptr);
}

TEST(ConflictBucket, RemembersADetectedPairOnlyWhileItsConflictIsStored) {
  ConflictBucket bucket;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "c" + std::to_string(i);
    bucket.store(open_conflict(id));
    bucket.detected("pair" + std::to_string(i % 2), id);  // c2 and c3 replace c0 and c1
  }
  EXPECT_EQ(bucket.detected_pairs(), 2u);
  EXPECT_EQ(bucket.open_detected("pair0"), bucket.get("c2"));
  EXPECT_EQ(bucket.open_detected("other"), nullptr);
  for (const char* id : {"c0", "c2"}) {
    bucket.get(id)->resolution = "done";
    bucket.settled(id);
  }
  EXPECT_EQ(bucket.open_detected("pair0"), nullptr);  // settled: the pair may be met again
  EXPECT_EQ(bucket.open_detected("pair1"), bucket.get("c3"));
  EXPECT_EQ(evict_all(bucket), (std::vector<std::string>{"c0", "c2"}));
  // c0's eviction left the pair c2 now holds alone; c2's took the pair with it.
  EXPECT_EQ(bucket.detected_pairs(), 1u);
  EXPECT_EQ(bucket.open_detected("pair1"), bucket.get("c3"));
}

}  // namespace
}  // namespace korvel::swarm::conflict::internal
