// The model two-writer soak tests keep of one store that several writers share: each writer's keys
// and their last stored state, and every state any put stored, to tell a read that returned a
// stored state from one that mixed two or made one up; and the check of a quiet point.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::memory::testing {

inline const host::Timestamp RECENT = host::Timestamp::naive(2024, 5, 1, 12);
inline const host::Timestamp LONG_AGO = host::Timestamp::naive(2001, 1, 1);
inline constexpr std::int64_t FAR_TTL = 1'000'000'000;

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

inline std::string content_of(const std::string& id, int serial) {
  return fmt::format("{}#{}", id, serial);
}

inline std::vector<double> vector_of(int serial) {
  return {1.0 + serial % 5, static_cast<double>(serial % 7), static_cast<double>(serial % 3) - 1.0};
}

// The record of state `serial` of (tenant, id): content and vector name the serial; an expired
// one was made long ago with a lifetime of a second.
inline MemoryRecord record_of(const std::string& tenant, const std::string& id, int serial,
                              Ttl ttl) {
  const bool expired = ttl == Ttl::expired;
  MemoryRecord r{.id = id,
                 .content = content_of(id, serial),
                 .tenant = tenant,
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

// What every writer shares: the states put and the faults seen.
class StoredStates {
 public:
  // Before the put of `r` is issued.
  void putting(const MemoryRecord& r) {
    std::lock_guard lock(mutex_);
    states_.emplace(r.content, r);
  }
  // A fault unless `r` is a state some put stored.
  void check_stored(const MemoryRecord& r, const std::string& where) {
    std::lock_guard lock(mutex_);
    auto state = states_.find(r.content);
    if (state == states_.end()) {
      faults_.push_back(fmt::format("{}: '{}' returned content no put stored", where, r.id));
      return;
    }
    const MemoryRecord& put = state->second;
    if (r.id != put.id || r.tenant != put.tenant || r.embedding != put.embedding ||
        r.ttl != put.ttl) {
      faults_.push_back(
          fmt::format("{}: '{}' returned a mix of stored states ({})", where, r.id, r.content));
    }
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

 protected:
  std::mutex mutex_;
  std::vector<std::string> faults_;

 private:
  std::map<std::string, MemoryRecord> states_;  // by content, which names key and serial
};

// At a quiet point, as `who` reads `store`: every key of `all` reads its last stored state, and
// in each tenant of `live` (the ids known live there; the live keys are added) the count, the
// listing and a search of everything agree with it; the count of all tenants is their sum.
inline void check_at_rest(backend::MemoryBackend& store, const std::vector<Key>& all,
                          std::map<std::string, std::set<std::string>> live, StoredStates& shared,
                          const std::string& who) {
  using async::run;
  for (const Key& key : all) {
    const backend::RecordRef got = run(store.get(key.id, key.tenant));
    if (key.live()) live[key.tenant].insert(key.id);
    const std::string expected = key.live() ? content_of(key.id, *key.serial) : "nothing";
    if ((got ? got->content : "nothing") != expected) {
      shared.fault(fmt::format("{} at rest: '{}' read {} for {}", who, key.id,
                               got ? got->content : "nothing", expected));
    }
    if (got) shared.check_stored(*got, "get");
  }
  std::int64_t total = 0;
  for (const auto& [tenant, ids] : live) {
    const auto n = static_cast<std::int64_t>(ids.size());
    total += n;
    const std::int64_t counted = run(store.count(tenant));
    std::set<std::string> rows;
    for (const auto& r : run(store.query({.tenant = tenant}))) rows.insert(r->id);
    std::set<std::string> found;
    for (const auto& r : run(store.search({1.0, 1.0, 1.0}, {.tenant = tenant, .limit = 1000}))) {
      found.insert(r->id);
      shared.check_stored(*r, "search at rest");
    }
    if (counted != n || rows != ids || found != ids) {
      shared.fault(fmt::format("{} at rest, tenant {}: {} live, count {}, {} rows, {} found", who,
                               tenant, n, counted, rows.size(), found.size()));
    }
  }
  if (run(store.count_all_tenants()) != total) {
    shared.fault(fmt::format("{} at rest: count of all tenants is not {}", who, total));
  }
}

}  // namespace korvel::memory::testing
