// Two Qdrant backends on one collection of the loopback peer, each on a thread of its own, making
// random puts, ttl changes, deletes, sweeps, clears, counts, batch reads, listings and searches
// from a fixed seed. While they run, and at each quiet point (both threads waiting at a barrier),
// the collection must hold what the calls reported: no acknowledged record lost unless its ttl had
// expired, every count equal to the rows listed, every record a read returned a state that was
// stored (content, vector and ttl of one put), and feedback refused by both, so no feedback id is
// kept under any tenant.
#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/qdrant/qdrant.hpp"
#include "peers/qdrant_peer.hpp"
#include "support/shared_store_model.hpp"

namespace korvel::memory::backend {
namespace {

using async::run;
using korvel::test_support::peers::QdrantPeer;

constexpr int kBackends = 2;
constexpr int kQuietPoints = 5;
constexpr int kStepsBetween = 40;
constexpr int kOwnKeys = 6;      // per backend, in tenants "a" and "b"
constexpr int kSteadyKeys = 3;   // per backend, in tenant "steady": never deleted nor expired
constexpr int kScratchKeys = 4;  // shared by both backends in tenant "scratch", which both clear
constexpr std::int64_t kPageSize = 4;  // small pages: every walk reads several

const std::array<std::string, 4> TENANTS{"a", "b", "steady", "scratch"};

using testing::content_of;
using testing::Key;
using testing::record_of;
using testing::Ttl;
using Shared = testing::StoredStates;

class Writer {
 public:
  Writer(int number, const std::string& url, Shared& shared)
      : number_(number),
        store_({.url = url, .vector_size = 3, .page_size = kPageSize}),
        shared_(shared),
        random_(20261 + number) {
    for (int j = 0; j < kOwnKeys; ++j) {
      keys_.push_back({.tenant = j % 2 ? "b" : "a", .id = fmt::format("w{}-k{}", number, j)});
    }
    for (int j = 0; j < kSteadyKeys; ++j) {
      keys_.push_back(
          {.tenant = "steady", .id = fmt::format("w{}-s{}", number, j), .steady = true});
    }
  }

  const std::vector<Key>& keys() const { return keys_; }

  // Stores every steady key once.
  void set_up() {
    for (Key& key : keys_) {
      if (key.steady) write(key, Ttl::none);
    }
  }

  void step() {
    switch (pick(12)) {
      case 0:
      case 1: {
        Key& key = own_key();
        write(key, key.steady ? (pick(2) ? Ttl::far : Ttl::none) : random_ttl());
        break;
      }
      case 2: {  // a ttl change of the same record
        Key& key = own_key();
        if (!key.serial) break;
        write(key, key.ttl == Ttl::none ? Ttl::far : key.steady ? Ttl::none : random_ttl());
        break;
      }
      case 3: {
        Key& key = own_key();
        if (key.steady) break;
        const bool removed = run(store_.delete_(key.id, key.tenant));
        if (key.live() && !removed) shared_.fault(fmt::format("live '{}' was gone", key.id));
        key.serial.reset();
        break;
      }
      case 4:
        pick(2) ? run(store_.delete_expired(tenant())) : run(store_.delete_expired_all_tenants());
        break;
      case 5: {  // the shared tenant: a put of any of its keys, or a clear of it all
        if (pick(3)) {
          const MemoryRecord r = record_of("scratch", fmt::format("x{}", pick(kScratchKeys)),
                                           shared_.next_serial++, random_ttl());
          shared_.putting(r);
          run(store_.put(r));
        } else {
          run(store_.clear("scratch"));
        }
        break;
      }
      case 6: {
        const std::int64_t steady = run(store_.count("steady"));
        if (steady != kBackends * kSteadyKeys) {
          shared_.fault(fmt::format("count of the steady tenant was {}", steady));
        }
        break;
      }
      case 7: {
        const std::vector<double> query{1.0 + pick(5), static_cast<double>(pick(7)), -1.0};
        for (const auto& r : run(store_.search(query, {.tenant = tenant()}))) {
          shared_.check_stored(*r, "search");
        }
        break;
      }
      case 8:
        for (const auto& r : run(store_.query({.tenant = tenant()}))) {
          shared_.check_stored(*r, "query");
        }
        for (const auto& r : run(store_.entries(tenant()))) shared_.check_stored(*r, "entries");
        break;
      case 9:
        refuse_feedback();
        break;
      default:
        check_own_keys();
    }
  }

  // The backend keeps no feedback: every put of it is refused, under any tenant.
  void refuse_feedback() {
    const std::string& tenant = TENANTS[static_cast<std::size_t>(pick(2))];
    try {
      run(store_.put_feedback({.id = "fb", .result_id = "r", .comment = tenant}, tenant));
      shared_.fault(fmt::format("feedback was taken under {}", tenant));
    } catch (const NotImplementedError&) {
    }
  }

  // This backend's own keys read as its calls left them: the other backend never writes them.
  void check_own_keys() {
    std::map<std::string, std::vector<std::string>> ids;  // by tenant
    for (const Key& key : keys_) {
      const RecordRef got = run(store_.get(key.id, key.tenant));
      ids[key.tenant].push_back(key.id);
      if (key.live() && (!got || got->content != content_of(key.id, *key.serial))) {
        shared_.fault(fmt::format("'{}' read {} while '{}' was stored", key.id,
                                  got ? got->content : "nothing", content_of(key.id, *key.serial)));
      }
      if (!key.live() && got) shared_.fault(fmt::format("'{}' read though removed", key.id));
    }
    for (const auto& [tenant, tenant_ids] : ids) {
      std::size_t live = 0;
      for (const Key& key : keys_) live += key.tenant == tenant && key.live();
      const auto batch = run(store_.get_batch(tenant_ids, tenant));
      for (const auto& r : batch) shared_.check_stored(*r, "get_batch");
      if (batch.size() != live) {
        shared_.fault(
            fmt::format("get_batch of {} gave {} of {} live", tenant, batch.size(), live));
      }
    }
  }

  // At a quiet point: every key of both backends, the counts, the rows and the searches, as this
  // backend reads them.
  void check_all(const std::vector<Key>& all) {
    std::map<std::string, std::set<std::string>> live;  // by tenant
    for (const std::string& tenant : TENANTS) live[tenant];
    // The shared tenant has no model: what is there must agree with itself.
    for (const auto& r : run(store_.query({.tenant = "scratch"}))) {
      shared_.check_stored(*r, "scratch");
      live["scratch"].insert(r->id);
    }
    testing::check_at_rest(store_, all, std::move(live), shared_, fmt::format("w{}", number_));
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  Key& own_key() { return keys_[static_cast<std::size_t>(pick(static_cast<int>(keys_.size())))]; }
  const std::string& tenant() { return TENANTS[static_cast<std::size_t>(pick(4))]; }
  Ttl random_ttl() { return std::array{Ttl::none, Ttl::far, Ttl::expired}[pick(3)]; }

  // Puts `key` as a new state with `ttl`, alone or in a batch of one.
  void write(Key& key, Ttl ttl) {
    const int serial = shared_.next_serial++;
    const MemoryRecord r = record_of(key.tenant, key.id, serial, ttl);
    shared_.putting(r);
    pick(2) ? run(store_.put_many({r})) : run(store_.put(r));
    key.serial = serial;
    key.ttl = ttl;
  }

  int number_;
  QdrantBackend store_;
  Shared& shared_;
  std::mt19937 random_;
  std::vector<Key> keys_;
};

TEST(QdrantSharedStore, TwoBackendsWritingAtOnceLoseMixAndMiscountNothing) {
  QdrantPeer peer;
  peer.forget_requests();
  Shared shared;
  std::vector<std::unique_ptr<Writer>> writers;
  for (int w = 0; w < kBackends; ++w) {
    writers.push_back(std::make_unique<Writer>(w, peer.url(), shared));
  }
  for (auto& w : writers) w->set_up();
  std::vector<Key> all;
  std::barrier quiet(kBackends, [&]() noexcept {
    all.clear();
    for (auto& w : writers) all.insert(all.end(), w->keys().begin(), w->keys().end());
  });
  std::vector<std::thread> threads;
  for (auto& w : writers) {
    threads.emplace_back([&, writer = w.get()] {
      for (int period = 0; period < kQuietPoints; ++period) {
        // A call failing is a fault; the thread still meets the other at the barriers.
        try {
          for (int s = 0; s < kStepsBetween; ++s) writer->step();
        } catch (const std::exception& e) {
          shared.fault(e.what());
        }
        quiet.arrive_and_wait();
        try {
          writer->check_all(all);
        } catch (const std::exception& e) {
          shared.fault(e.what());
        }
        quiet.arrive_and_wait();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvel::memory::backend
