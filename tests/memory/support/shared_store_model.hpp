// The model the seeded tests of several writers on one store keep: each writer's keys and their
// last stored state, every state any put stored (to tell a read that returned a stored state
// whole from one that mixed two or made one up), the owners of the feedback ids, and the check of
// a quiet point (every writer waiting), when the store must hold exactly what the calls reported.
//
//   StoredStates shared;
//   Key key{.tenant = "a", .id = "w0-k0"};
//   key.serial = shared.next_serial++;
//   shared.putting(record_of(key));           // before the put is issued
//   run(store.put(record_of(key)));
//   check_at_rest(store, {key}, {{"a", {}}}, shared, "w0");
//   EXPECT_EQ(shared.faults(), std::vector<std::string>{});
#pragma once

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/feedback.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::memory::testing {

inline const host::Timestamp RECENT = host::Timestamp::naive(2030, 5, 1, 12);
inline const host::Timestamp LONG_AGO = host::Timestamp::naive(2001, 1, 1);
inline constexpr std::int64_t FAR_TTL = 1'000'000'000;

inline constexpr int kOwnKeys = 6;      // per writer, in tenants "a" and "b"
inline constexpr int kSteadyKeys = 3;   // per writer, in tenant "steady": never deleted nor expired
inline constexpr int kFeedbackIds = 3;  // new ids contended by every writer after each quiet point
inline const std::array<std::string, 3> TENANTS{"a", "b", "steady"};

enum class Ttl { none, far, expired };

// A key's last stored state; only its owner writes it, so the owner's model is exact.
struct Key {
  std::string tenant;
  std::string id;
  bool steady = false;
  std::optional<int> serial;  // absent: not stored
  Ttl ttl = Ttl::none;
  bool live() const { return serial && ttl != Ttl::expired; }
};

// The keys of writer `name`: kOwnKeys in tenants "a" and "b", kSteadyKeys in "steady".
inline std::vector<Key> keys_of(const std::string& name) {
  std::vector<Key> keys;
  for (int j = 0; j < kOwnKeys; ++j) {
    keys.push_back({.tenant = j % 2 ? "b" : "a", .id = fmt::format("{}-k{}", name, j)});
  }
  for (int j = 0; j < kSteadyKeys; ++j) {
    keys.push_back({.tenant = "steady", .id = fmt::format("{}-s{}", name, j), .steady = true});
  }
  return keys;
}

inline std::string content_of(const std::string& id, int serial) {
  return fmt::format("{}#{}", id, serial);
}

inline std::vector<double> vector_of(int serial) {
  return {1.0 + serial % 5, static_cast<double>(serial % 7), static_cast<double>(serial % 3) - 1.0};
}

// The record of state `serial` of (tenant, id): content, vector and version name the serial; an
// expired one was made long ago with a lifetime of a second.
inline MemoryRecord record_of(const std::string& tenant, const std::string& id, int serial,
                              Ttl ttl) {
  const bool expired = ttl == Ttl::expired;
  MemoryRecord r{.id = id,
                 .content = content_of(id, serial),
                 .tenant = tenant,
                 .version = serial + 1,
                 .created_at = expired ? LONG_AGO : RECENT,
                 .updated_at = expired ? LONG_AGO : RECENT};
  r.embedding = vector_of(serial);
  if (ttl == Ttl::far) r.ttl = FAR_TTL;
  if (expired) r.ttl = 1;
  return r;
}

inline MemoryRecord record_of(const Key& key) {
  return record_of(key.tenant, key.id, *key.serial, key.ttl);
}

// What every writer shares: the states put, the feedback owners and the faults seen.
class StoredStates {
 public:
  // Before the put of `r` is issued.
  void putting(const MemoryRecord& r) {
    std::lock_guard lock(mutex_);
    states_.emplace(r.content, r);
  }
  // A fault unless `r` is a state some put stored, whole.
  void check_stored(const MemoryRecord& r, const std::string& where) {
    std::lock_guard lock(mutex_);
    auto state = states_.find(r.content);
    if (state == states_.end()) {
      faults_.push_back(fmt::format("{}: '{}' returned content no put stored", where, r.id));
      return;
    }
    const MemoryRecord& put = state->second;
    if (r.id != put.id || r.tenant != put.tenant || r.version != put.version ||
        r.embedding != put.embedding || r.ttl != put.ttl || r.created_at != put.created_at) {
      faults_.push_back(
          fmt::format("{}: '{}' returned a mix of stored states ({})", where, r.id, r.content));
    }
  }
  // After a put of feedback `id` under `tenant` succeeded.
  void fed(const std::string& id, const std::string& tenant) {
    std::lock_guard lock(mutex_);
    auto& owners = feedback_owners_[id];
    owners.insert(tenant);
    if (owners.size() > 1) faults_.push_back(fmt::format("feedback {} put by two tenants", id));
  }
  std::map<std::string, std::set<std::string>> feedback_owners() {
    std::lock_guard lock(mutex_);
    return feedback_owners_;
  }
  void fault(std::string what) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(what));
  }
  std::vector<std::string> faults() {
    std::lock_guard lock(mutex_);
    return faults_;
  }
  std::atomic<int> next_serial{0};

 private:
  std::mutex mutex_;
  std::map<std::string, MemoryRecord> states_;  // by content, which names key and serial
  std::map<std::string, std::set<std::string>> feedback_owners_;
  std::vector<std::string> faults_;
};

// A fault unless `got`, read for `key`, is the state the key's owner last stored: nothing for a
// key without a live record.
inline void check_read(StoredStates& shared, const Key& key, const backend::RecordRef& got,
                       const std::string& where) {
  const std::string expected = key.live() ? content_of(key.id, *key.serial) : "nothing";
  if ((got ? got->content : "nothing") != expected) {
    shared.fault(fmt::format("{}: '{}' read {} for {}", where, key.id,
                             got ? got->content : "nothing", expected));
  }
  if (got) shared.check_stored(*got, where);
}

// A fault for each judgement listed under "a" or "b" that no put of that tenant stored.
inline void check_feedback(backend::MemoryBackend& store, StoredStates& shared) {
  const auto owners = shared.feedback_owners();
  for (const std::string& tenant : {TENANTS[0], TENANTS[1]}) {
    for (const Feedback& f :
         async::run(store.list_feedback(tenant, {.limit = UNCAPPED_FEEDBACK_FETCH}))) {
      auto owner = owners.find(f.id);
      if (owner == owners.end() || !owner->second.contains(tenant) || f.comment != tenant) {
        shared.fault(fmt::format("feedback {} listed under {}", f.id, tenant));
      }
    }
  }
}

// At a quiet point, as `who` reads `store`: every key of `all` reads its last stored state; in
// each tenant of `live` (the ids known live there; the live keys are added) the count, the
// listing and, where the backend searches, a search of everything agree with it; the records of
// every tenant, listed and counted together, are those of all of them; and, where the backend
// keeps feedback, each listed judgement is its putter's.
inline void check_at_rest(backend::MemoryBackend& store, const std::vector<Key>& all,
                          std::map<std::string, std::set<std::string>> live, StoredStates& shared,
                          const std::string& who) {
  using async::run;
  for (const Key& key : all) {
    if (key.live()) live[key.tenant].insert(key.id);
    check_read(shared, key, run(store.get(key.id, key.tenant)), who + " at rest");
  }
  std::int64_t total = 0;
  std::set<std::pair<std::string, std::string>> every;  // (tenant, id)
  for (const auto& [tenant, ids] : live) {
    const auto n = static_cast<std::int64_t>(ids.size());
    total += n;
    for (const std::string& id : ids) every.emplace(tenant, id);
    const std::int64_t counted = run(store.count(tenant));
    std::set<std::string> rows;
    for (const auto& r : run(store.query({.tenant = tenant}))) {
      rows.insert(r->id);
      shared.check_stored(*r, "query at rest");
    }
    const bool searched = store.supports_vector_search();
    std::set<std::string> found;
    if (searched) {
      for (const auto& r : run(store.search({1.0, 1.0, 1.0}, {.tenant = tenant, .limit = 1000}))) {
        found.insert(r->id);
        shared.check_stored(*r, "search at rest");
      }
    }
    if (counted != n || rows != ids || (searched && found != ids)) {
      shared.fault(fmt::format("{} at rest, tenant {}: {} live, count {}, {} rows, {} found", who,
                               tenant, n, counted, rows.size(), found.size()));
    }
  }
  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& r : run(store.entries_all_tenants())) {
    shared.check_stored(*r, "entries at rest");
    if (!r->is_expired()) listed.emplace(r->tenant, r->id);
  }
  const std::int64_t counted = run(store.count_all_tenants());
  if (counted != total || listed != every) {
    shared.fault(fmt::format("{} at rest: {} live in every tenant, count {}, {} listed", who, total,
                             counted, listed.size()));
  }
  if (store.supports_feedback_persistence()) check_feedback(store, shared);
}

}  // namespace korvel::memory::testing
