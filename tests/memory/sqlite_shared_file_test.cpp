// Several connections on one SQLite memory file, each on a thread of its own, making random puts,
// updates, deletes, ttl changes, feedback puts, sweeps, counts and searches from a fixed seed.
// While they run, and at each quiet point (every thread waiting at a barrier), the file must hold
// what the calls reported: no record lost unless its ttl had expired, the count equal to the rows,
// every record a read returned a state that was stored (content and vector of one put), and every
// feedback id kept by the one tenant whose put of it succeeded.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "memory/support/shared_store_model.hpp"

namespace korvel::memory::backend {
namespace {

namespace fs = std::filesystem;
using async::run;

using namespace testing;
using Shared = StoredStates;

constexpr int kConnections = 4;
constexpr int kQuietPoints = 6;
constexpr int kStepsBetween = 30;

// Calls refused by a busy file; they change nothing.
std::atomic<int> busy_refusals{0};

// A call that SQLite refused as busy (after the connection's wait) stored nothing: false.
template <class Call>
bool landed(Call call) {
  try {
    call();
    return true;
  } catch (const SqliteError& e) {
    if (e.code() != SQLITE_BUSY) throw;
    ++busy_refusals;
    return false;
  }
}

class Connection {
 public:
  Connection(int number, const std::string& path, Shared& shared)
      : number_(number),
        store_(path),
        shared_(shared),
        random_(20260 + number),
        keys_(keys_of(fmt::format("c{}", number))) {}

  const std::vector<Key>& keys() const { return keys_; }

  // Stores every steady key once.
  void set_up() {
    for (Key& key : keys_) {
      if (key.steady) write(key, Ttl::none);
    }
  }

  void step(int period) {
    switch (pick(10)) {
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
        bool removed = false;
        if (!landed([&] { removed = run(store_.delete_(key.id, key.tenant)); })) break;
        if (key.live() && !removed) shared_.fault(fmt::format("live '{}' was gone", key.id));
        key.serial.reset();
        break;
      }
      case 4:
        landed([&] {
          pick(2) ? run(store_.delete_expired(tenant())) : run(store_.delete_expired_all_tenants());
        });
        break;
      case 5:
        put_feedback(period, pick(kFeedbackIds));
        break;
      case 6: {
        std::int64_t steady = 0;
        if (!landed([&] { steady = run(store_.count("steady")); })) break;
        if (steady != kConnections * kSteadyKeys) {
          shared_.fault(fmt::format("count of the steady tenant was {}", steady));
        }
        break;
      }
      case 7: {
        const std::vector<double> query{1.0 + pick(5), static_cast<double>(pick(7)), -1.0};
        std::vector<RecordRef> found;
        if (!landed([&] { found = run(store_.search(query, {.tenant = tenant()})); })) {
          break;
        }
        for (const auto& r : found) shared_.check_stored(*r, "search");
        break;
      }
      case 8: {
        std::vector<ScoringCandidate> candidates;
        if (!landed([&] {
              candidates = run(store_.query_candidates({.tenant = tenant()}));
              for (const auto& c : candidates) shared_.check_stored(c.hydrate(), "candidates");
            })) {
          break;
        }
        std::vector<RecordRef> listed;
        if (!landed([&] { listed = run(store_.query({.tenant = tenant()})); })) break;
        for (const auto& r : listed) shared_.check_stored(*r, "query");
        break;
      }
      default:
        check_own_keys();
    }
  }

  // Puts feedback id `k` of `period` under "a" or "b". Every connection puts each of a period's
  // ids as the period starts, when they leave the barrier together.
  void put_feedback(int period, int k) {
    const std::string id = fmt::format("fb{}-{}", period, k);
    const std::string& tenant = TENANTS[static_cast<std::size_t>(pick(2))];
    try {
      if (landed([&] {
            run(store_.put_feedback({.id = id, .result_id = "r", .comment = tenant}, tenant));
          })) {
        shared_.fed(id, tenant);
      }
    } catch (const ValueError&) {  // another tenant's: refused
    }
  }

  // This connection's own keys read as its calls left them: no other connection writes them.
  void check_own_keys() {
    for (const Key& key : keys_) {
      RecordRef got;
      if (!landed([&] { got = run(store_.get(key.id, key.tenant)); })) continue;
      check_read(shared_, key, got, "get");
    }
  }

  // At a quiet point: every key of every connection, the counts, the rows, the searches and the
  // feedback, as this connection reads them.
  void check_all(const std::vector<Key>& all) {
    std::map<std::string, std::set<std::string>> live;  // by tenant
    for (const std::string& tenant : TENANTS) live[tenant];
    check_at_rest(store_, all, std::move(live), shared_, fmt::format("c{}", number_));
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  Key& own_key() { return keys_[static_cast<std::size_t>(pick(static_cast<int>(keys_.size())))]; }
  const std::string& tenant() { return TENANTS[static_cast<std::size_t>(pick(3))]; }
  Ttl random_ttl() { return std::array{Ttl::none, Ttl::far, Ttl::expired}[pick(3)]; }

  // Puts `key` as a new state with `ttl`, alone or in a batch of one.
  void write(Key& key, Ttl ttl) {
    Key next = key;
    next.serial = shared_.next_serial++;
    next.ttl = ttl;
    shared_.putting(record_of(next));
    const bool many = pick(2);
    if (landed([&] {
          many ? run(store_.put_many({record_of(next)})) : run(store_.put(record_of(next)));
        })) {
      key = next;
    }
  }

  int number_;
  SQLiteBackend store_;
  Shared& shared_;
  std::mt19937 random_;
  std::vector<Key> keys_;
};

TEST(SQLiteSharedFile, ConnectionsWritingAtOnceLoseMixAndMoveNothing) {
  const fs::path dir = fs::temp_directory_path() / ("korvel-shared-" + host::uuid4());
  fs::create_directories(dir);
  const std::string path = (dir / "memory.db").string();
  {
    Shared shared;
    std::vector<std::unique_ptr<Connection>> connections;
    for (int c = 0; c < kConnections; ++c) {
      connections.push_back(std::make_unique<Connection>(c, path, shared));
    }
    for (auto& c : connections) c->set_up();
    std::vector<Key> all;
    std::barrier quiet(kConnections, [&]() noexcept {
      all.clear();
      for (auto& c : connections) all.insert(all.end(), c->keys().begin(), c->keys().end());
    });
    std::vector<std::thread> threads;
    for (auto& c : connections) {
      threads.emplace_back([&, connection = c.get()] {
        for (int period = 0; period < kQuietPoints; ++period) {
          // A call failing otherwise than as refused is a fault; the thread still meets the
          // others at the barriers.
          try {
            for (int k = 0; k < kFeedbackIds; ++k) connection->put_feedback(period, k);
            for (int s = 0; s < kStepsBetween; ++s) connection->step(period);
          } catch (const std::exception& e) {
            shared.fault(e.what());
          }
          quiet.arrive_and_wait();
          try {
            connection->check_all(all);
          } catch (const std::exception& e) {
            shared.fault(e.what());
          }
          quiet.arrive_and_wait();
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.faults(), std::vector<std::string>{});
    RecordProperty("busy_refusals", busy_refusals.load());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel::memory::backend
