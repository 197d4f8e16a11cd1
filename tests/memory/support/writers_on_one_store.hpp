// Two backends on one store, each driven by a thread of its own through every operation from a
// fixed seed: single and batched puts, ttl changes, deletes, sweeps of one or every tenant,
// counts, queries, keyed reads and, where the backend keeps it, feedback. While they run, and at
// each quiet point (both threads waiting at a barrier), the store must hold what the calls
// reported: no acknowledged record lost unless its ttl had expired, every count equal to the
// records, every record a read returned a state that was stored whole, and every feedback id kept
// by the one tenant whose put of it succeeded. Nothing depends on timing: the threads interleave
// as they will, and what is checked holds under any interleaving.
//
//   auto faults = run_writers_on_one_store([&] { return std::make_unique<RedisBackend>(url); },
//                                          {.seed = 20261});
//   EXPECT_EQ(faults, std::vector<std::string>{});
#pragma once

#include <array>
#include <barrier>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvel/async/run.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/feedback.hpp"

namespace korvel::memory::backend::test_writers {

struct WritersOptions {
  unsigned seed = 20261;
  int quiet_points = 5;
  int steps_between = 30;
};

// The model of what the writers stored, shared with the SQLite shared-file test.
using host::Timestamp;

constexpr int kOwnKeys = 6;      // per writer, in tenants "a" and "b"
constexpr int kSteadyKeys = 3;   // per writer, in tenant "steady": never deleted nor expired
constexpr int kFeedbackIds = 3;  // new ids contended by both writers after each quiet point

inline const Timestamp RECENT = Timestamp::naive(2030, 5, 1, 12);
inline const Timestamp LONG_AGO = Timestamp::naive(2001, 1, 1);
constexpr std::int64_t FAR_TTL = 1'000'000'000;
inline const std::array<std::string, 3> TENANTS{"a", "b", "steady"};

enum class Ttl { none, far, expired };

// A key's last stored state; only its owner writes it, so the owner's model is exact.
struct Key {
  std::string tenant;
  std::string id;
  bool steady = false;
  std::optional<int> serial;  // absent: no record
  Ttl ttl = Ttl::none;
  bool live() const { return serial && ttl != Ttl::expired; }
};

inline std::string content_of(const std::string& id, int serial) {
  return fmt::format("{}#{}", id, serial);
}

inline std::vector<double> vector_of(int serial) {
  return {1.0 + serial % 5, static_cast<double>(serial % 7), static_cast<double>(serial % 3) - 1.0};
}

inline MemoryRecord record_of(const Key& key) {
  const bool expired = key.ttl == Ttl::expired;
  MemoryRecord r{.id = key.id,
                 .content = content_of(key.id, *key.serial),
                 .tenant = key.tenant,
                 .version = *key.serial + 1,
                 .created_at = expired ? LONG_AGO : RECENT,
                 .updated_at = expired ? LONG_AGO : RECENT};
  r.embedding = vector_of(*key.serial);
  if (key.ttl == Ttl::far) r.ttl = FAR_TTL;
  if (expired) r.ttl = 1;
  return r;
}

// What the writers share: the states put, the feedback owners, the faults seen.
class Shared {
 public:
  // Before the put of `key`'s current state is issued.
  void putting(const Key& key) {
    std::lock_guard lock(mutex_);
    states_.emplace(content_of(key.id, *key.serial), record_of(key));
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
  void fed(const std::string& id, const std::string& tenant) {
    std::lock_guard lock(mutex_);
    auto& owners = feedback_owners_[id];
    owners.insert(tenant);
    if (owners.size() > 1) faults_.push_back(fmt::format("feedback {} put by two tenants", id));
  }
  void fault(std::string what) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(what));
  }
  std::map<std::string, std::set<std::string>> feedback_owners() {
    std::lock_guard lock(mutex_);
    return feedback_owners_;
  }
  std::vector<std::string> faults() {
    std::lock_guard lock(mutex_);
    return faults_;
  }
  int next_serial() {
    std::lock_guard lock(mutex_);
    return serial_++;
  }

 private:
  std::mutex mutex_;
  int serial_ = 0;
  std::map<std::string, MemoryRecord> states_;  // by content, which names key and serial
  std::map<std::string, std::set<std::string>> feedback_owners_;
  std::vector<std::string> faults_;
};

// A fault unless `got`, read for `key`, is the state the key's owner last stored: nothing for a
// key without a live record.
inline void check_read(Shared& shared, const Key& key, const RecordRef& got,
                       const std::string& where) {
  const std::string expected = key.live() ? content_of(key.id, *key.serial) : "nothing";
  if ((got ? got->content : "nothing") != expected) {
    shared.fault(fmt::format("{}: '{}' read {} for {}", where, key.id,
                             got ? got->content : "nothing", expected));
  }
  if (got) shared.check_stored(*got, where);
}

// A fault for each judgement listed under "a" or "b" that no put of that tenant stored.
inline void check_feedback(MemoryBackend& store, Shared& shared) {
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

namespace detail {

using async::run;

constexpr int kWriters = 2;

class Writer {
 public:
  Writer(int number, std::unique_ptr<MemoryBackend> store, Shared& shared, unsigned seed)
      : number_(number), store_(std::move(store)), shared_(shared), random_(seed + number) {
    for (int j = 0; j < kOwnKeys; ++j) {
      keys_.push_back({.tenant = j % 2 ? "b" : "a", .id = fmt::format("w{}-k{}", number, j)});
    }
    for (int j = 0; j < kSteadyKeys; ++j) {
      keys_.push_back(
          {.tenant = "steady", .id = fmt::format("w{}-s{}", number, j), .steady = true});
    }
  }

  const std::vector<Key>& keys() const { return keys_; }
  MemoryBackend& store() { return *store_; }
  // Closes and drops the backend on the thread that used it: what it holds belongs to that
  // thread's loops.
  void finish() {
    store_->close();
    store_.reset();
  }

  // Stores every steady key once.
  void set_up() {
    for (Key& key : keys_) {
      if (key.steady) write({&key}, {Ttl::none}, false);
    }
  }

  void step() {
    switch (pick(10)) {
      case 0: {
        Key& key = own_key();
        write({&key}, {next_ttl(key)}, false);
        break;
      }
      case 1: {  // a batch of up to three of the writer's keys, one of them maybe twice
        std::vector<Key*> batch;
        std::vector<Ttl> ttls;
        for (int n = 1 + pick(3); n > 0; --n) {
          Key& key = own_key();
          batch.push_back(&key);
          ttls.push_back(next_ttl(key));
        }
        write(batch, ttls, true);
        break;
      }
      case 2: {
        Key& key = own_key();
        if (key.steady) break;
        const bool removed = run(store_->delete_(key.id, key.tenant));
        if (key.live() && !removed) shared_.fault(fmt::format("live '{}' was gone", key.id));
        key.serial.reset();
        break;
      }
      case 3:
        pick(2) ? run(store_->delete_expired(tenant())) : run(store_->delete_expired_all_tenants());
        break;
      case 4:
        if (store_->supports_feedback_persistence()) put_feedback(pick(kFeedbackIds));
        if (store_->supports_policy_persistence()) put_and_read_policy();
        break;
      case 5: {
        const std::int64_t steady = run(store_->count("steady"));
        if (steady != kWriters * kSteadyKeys) {
          shared_.fault(fmt::format("count of the steady tenant was {}", steady));
        }
        break;
      }
      case 6:
        for (const auto& r : run(store_->query({.tenant = tenant()}))) {
          shared_.check_stored(*r, "query");
        }
        break;
      case 7: {
        std::vector<std::string> ids;
        const std::string tenant = pick(2) ? "a" : "b";
        for (const Key& key : keys_) {
          if (key.tenant == tenant) ids.push_back(key.id);
        }
        for (const auto& r : run(store_->get_batch(ids, tenant))) {
          shared_.check_stored(*r, "get_batch");
        }
        break;
      }
      case 8: {
        for (const auto& r : run(store_->entries_all_tenants())) {
          shared_.check_stored(*r, "entries of every tenant");
        }
        if (run(store_->count_all_tenants()) < kWriters * kSteadyKeys) {
          shared_.fault("count of every tenant missed a steady record");
        }
        break;
      }
      default:
        check_own_keys();
    }
  }

  // Puts feedback id `k` of the current period under "a" or "b".
  void put_feedback(int k) {
    const std::string id = fmt::format("fb{}-{}", period_, k);
    const std::string& tenant = TENANTS[static_cast<std::size_t>(pick(2))];
    try {
      run(store_->put_feedback({.id = id, .result_id = "r", .comment = tenant}, tenant));
      shared_.fed(id, tenant);
    } catch (const ValueError&) {  // the other tenant's: refused
    }
  }

  // Puts weights of its own under a shared tenant; the weights read back are some writer's whole.
  void put_and_read_policy() {
    const double mine = number_ * 1000 + shared_.next_serial();
    run(store_->put_scoring_policy("shared", Value{{"writer", number_}, {"weight", mine}}));
    const auto read = run(store_->get_scoring_policy("shared"));
    const Value* writer = read ? host::find_key(*read, "writer") : nullptr;
    const Value* weight = read ? host::find_key(*read, "weight") : nullptr;
    if (!writer || !weight ||
        static_cast<std::int64_t>(host::as_float(*weight)) / 1000 != host::as_int(*writer)) {
      shared_.fault("scoring weights read back as no writer put them");
    }
  }

  void next_period() { ++period_; }

  // This writer's own keys read as its calls left them: the other writer never writes them.
  void check_own_keys() {
    for (const Key& key : keys_)
      check_read(shared_, key, run(store_->get(key.id, key.tenant)), "get");
  }

  // At a quiet point: every key of both writers, the counts, the records and the feedback, as
  // this writer's backend reads them.
  void check_all(const std::vector<Key>& all) {
    std::map<std::string, std::set<std::string>> live;  // by tenant
    for (const std::string& tenant : TENANTS) live[tenant];
    for (const Key& key : all) {
      if (key.live()) live[key.tenant].insert(key.id);
      check_read(shared_, key, run(store_->get(key.id, key.tenant)),
                 fmt::format("w{} at rest", number_));
    }
    std::int64_t total = 0;
    std::set<std::string> every;
    for (const auto& [tenant, ids] : live) {
      const auto n = static_cast<std::int64_t>(ids.size());
      total += n;
      every.insert(ids.begin(), ids.end());
      const std::int64_t counted = run(store_->count(tenant));
      std::set<std::string> rows;
      for (const auto& r : run(store_->query({.tenant = tenant}))) rows.insert(r->id);
      if (counted != n || rows != ids) {
        shared_.fault(fmt::format("w{} at rest, tenant {}: {} live, count {}, {} rows", number_,
                                  tenant, n, counted, rows.size()));
      }
    }
    std::set<std::string> listed;
    for (const auto& r : run(store_->entries_all_tenants())) {
      shared_.check_stored(*r, "entries at rest");
      if (!r->is_expired()) listed.insert(r->id);
    }
    const std::int64_t counted = run(store_->count_all_tenants());
    if (counted != total || listed != every) {
      shared_.fault(fmt::format("w{} at rest: {} live in every tenant, count {}, {} listed",
                                number_, total, counted, listed.size()));
    }
    if (store_->supports_feedback_persistence()) check_feedback(*store_, shared_);
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  Key& own_key() { return keys_[static_cast<std::size_t>(pick(static_cast<int>(keys_.size())))]; }
  const std::string& tenant() { return TENANTS[static_cast<std::size_t>(pick(3))]; }
  Ttl next_ttl(const Key& key) {
    if (key.steady) return pick(2) ? Ttl::far : Ttl::none;
    return std::array{Ttl::none, Ttl::far, Ttl::expired}[pick(3)];
  }

  // Puts a new state of each of `batch` (with its ttl), one put each or one put_many; a key
  // named twice ends as its later state.
  void write(const std::vector<Key*>& batch, const std::vector<Ttl>& ttls, bool many) {
    std::vector<Key> next;
    std::vector<MemoryRecord> records;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      Key state = *batch[i];
      state.serial = shared_.next_serial();
      state.ttl = ttls[i];
      shared_.putting(state);
      records.push_back(record_of(state));
      next.push_back(state);
    }
    if (many) {
      run(store_->put_many(records));
    } else {
      for (const auto& record : records) run(store_->put(record));
    }
    for (std::size_t i = 0; i < batch.size(); ++i) *batch[i] = next[i];
  }

  int number_;
  std::unique_ptr<MemoryBackend> store_;
  Shared& shared_;
  std::mt19937 random_;
  std::vector<Key> keys_;
  int period_ = 0;
};

}  // namespace detail

// Runs two writers, each on a backend `make` builds, over one store (emptied by the
// caller), and returns the faults seen.
inline std::vector<std::string> run_writers_on_one_store(
    const std::function<std::unique_ptr<MemoryBackend>()>& make, WritersOptions options = {}) {
  using namespace detail;
  Shared shared;
  std::vector<std::unique_ptr<Writer>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<Writer>(w, make(), shared, options.seed));
  }
  std::vector<Key> all;
  // Also met once after the set-up, before anything else runs.
  std::barrier quiet(kWriters, [&]() noexcept {
    all.clear();
    for (auto& w : writers) all.insert(all.end(), w->keys().begin(), w->keys().end());
  });
  std::vector<std::thread> threads;
  for (auto& w : writers) {
    // Each backend serves one thread, as it would one process.
    threads.emplace_back([&, writer = w.get()] {
      try {
        writer->set_up();
      } catch (const std::exception& e) {
        shared.fault(e.what());
      }
      quiet.arrive_and_wait();
      for (int period = 0; period < options.quiet_points; ++period) {
        // A call that fails is a fault; the thread still meets the other at the barriers.
        try {
          if (writer->store().supports_feedback_persistence()) {
            for (int k = 0; k < kFeedbackIds; ++k) writer->put_feedback(k);
          }
          for (int s = 0; s < options.steps_between; ++s) writer->step();
        } catch (const std::exception& e) {
          shared.fault(e.what());
        }
        quiet.arrive_and_wait();
        try {
          writer->check_all(all);
        } catch (const std::exception& e) {
          shared.fault(e.what());
        }
        writer->next_period();
        quiet.arrive_and_wait();
      }
      writer->finish();
    });
  }
  for (auto& t : threads) t.join();
  return shared.faults();
}

}  // namespace korvel::memory::backend::test_writers
