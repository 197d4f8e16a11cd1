// One namespace of the conflict store: its conflicts in store order (the order in which each id
// was first stored), with the settled ones also listed by that order, so eviction reaches the
// oldest settled conflict without walking the open ones before it; and, for each pair detection
// met, the conflict it made for them, remembered only while that conflict is stored.
//
//   ConflictBucket bucket;
//   bucket.store(conflict);                      // open
//   conflict->resolution = "winner:a";
//   bucket.settled(conflict->conflict_id);       // now an eviction candidate
//   while (bucket.size() > cap)
//     if (!bucket.evict_oldest_settled()) break;
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/interfaces/conflict.hpp"

namespace korvel::swarm::conflict::internal {

class ConflictBucket {
 public:
  using Conflicts = OrderedMap<std::string, interfaces::ConflictPtr>;

  // Every stored conflict, oldest first.
  const Conflicts& conflicts() const { return conflicts_; }
  std::size_t size() const { return conflicts_.size(); }
  // The record stored under `conflict_id`, or null.
  interfaces::ConflictPtr get(const std::string& conflict_id) const;

  // Stores `conflict` under its id; an id already stored keeps its place. A record stored
  // settled is an eviction candidate at once.
  void store(interfaces::ConflictPtr conflict);
  // Makes the record under `conflict_id` an eviction candidate once it is settled; nothing for
  // an id not stored or a record still open.
  void settled(const std::string& conflict_id);
  // Removes the oldest stored conflict that is settled and answers its id; nullopt when none is.
  // A candidate whose record is open again (replaced by an open one) is passed over and
  // forgotten. A pair whose detected conflict is removed is forgotten with it.
  std::optional<std::string> evict_oldest_settled();

  // Remembers `conflict_id` as the conflict detection made for the pair `pair_key`, in place of
  // any earlier one; kept while that conflict is stored.
  void detected(std::string pair_key, const std::string& conflict_id);
  // The conflict detection last made for `pair_key` while it is stored and open; else null.
  interfaces::ConflictPtr open_detected(const std::string& pair_key) const;
  // How many pairs have their detected conflict remembered.
  std::size_t detected_pairs() const { return detected_.size(); }

 private:
  Conflicts conflicts_;
  // Each stored id's place in store order.
  host::TextHashMap<std::uint64_t> places_;
  // Eviction candidates by place: settled when they were listed.
  std::map<std::uint64_t, std::string> settled_;
  std::uint64_t next_place_ = 0;
  // Pair key to the id of its detected conflict, and back.
  host::TextHashMap<std::string> detected_;
  host::TextHashMap<std::string> pair_of_;
};

}  // namespace korvel::swarm::conflict::internal
