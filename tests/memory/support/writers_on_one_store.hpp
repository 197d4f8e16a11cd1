// Two backends on one store, each driven by a thread of its own through every operation from a
// fixed seed: single and batched puts, ttl changes, deletes, sweeps of one or every tenant,
// counts, queries, keyed reads and, where the backend keeps them, feedback and scoring weights.
// While they run, and at each quiet point (both threads waiting at a barrier), the store must
// hold what the calls reported, as the shared store model checks it (shared_store_model.hpp): no
// acknowledged record lost unless its ttl had expired, every count equal to the records, every
// record a read returned a state that was stored whole, and every feedback id kept by the one
// tenant whose put of it succeeded. Nothing depends on timing: the threads interleave as they
// will, and what is checked holds under any interleaving.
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
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvel/async/run.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "memory/support/shared_store_model.hpp"

namespace korvel::memory::backend::test_writers {

struct WritersOptions {
  unsigned seed = 20261;
  int quiet_points = 5;
  int steps_between = 30;
};

namespace detail {

using async::run;
using namespace testing;
using Shared = StoredStates;

constexpr int kWriters = 2;

class Writer {
 public:
  Writer(int number, std::unique_ptr<MemoryBackend> store, Shared& shared, unsigned seed)
      : number_(number),
        store_(std::move(store)),
        shared_(shared),
        random_(seed + number),
        keys_(keys_of(fmt::format("w{}", number))) {}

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
    const double mine = number_ * 1000 + shared_.next_serial++;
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
    check_at_rest(*store_, all, std::move(live), shared_, fmt::format("w{}", number_));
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
      state.serial = shared_.next_serial++;
      state.ttl = ttls[i];
      records.push_back(record_of(state));
      shared_.putting(records.back());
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
