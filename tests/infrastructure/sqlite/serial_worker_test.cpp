// Every SQLite store on its own thread: callers that give up (a time-out) on a loop that then
// ends, and the thread each store owns, counted in /proc.
#include "korvel/infrastructure/sqlite/serial_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/default_event_loop.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/runtime/knowledge/community/store_sqlite.hpp"
#include "korvel/runtime/knowledge/graph_store_sqlite.hpp"
#include "korvel/runtime/knowledge/incremental.hpp"
#include "korvel/runtime/prediction/sqlite.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "runtime/knowledge/temp_dir.hpp"
#include "runtime/prediction/fixtures.hpp"
#include "support/thread_count.hpp"

namespace korvel::infrastructure::sqlite {
namespace {

using runtime::knowledge::TempDir;

// One store of a kind, seen through a write that runs a body on its thread.
class Store {
 public:
  virtual ~Store() = default;
  virtual async::Task<void> write(int n) = 0;
  // Ends the store's thread; false for a store that has no close.
  virtual bool close() = 0;
};

template <class Backend, class Write>
class StoreOf final : public Store {
 public:
  StoreOf(std::unique_ptr<Backend> backend, Write write)
      : backend_(std::move(backend)), write_(write) {}
  async::Task<void> write(int n) override { return write_(*backend_, n); }
  bool close() override {
    if constexpr (requires(Backend & b) { b.close(); }) {
      backend_->close();
      return true;
    } else {
      return false;
    }
  }

 private:
  std::unique_ptr<Backend> backend_;
  Write write_;
};

template <class Backend, class Write>
std::unique_ptr<Store> store_of(std::unique_ptr<Backend> backend, Write write) {
  return std::make_unique<StoreOf<Backend, Write>>(std::move(backend), write);
}

async::Task<void> put_memory(memory::backend::SQLiteBackend& store, int n) {
  co_await store.put(memory::MemoryRecord{.id = "m" + std::to_string(n), .content = "tea"});
}
async::Task<void> upsert_entity(runtime::knowledge::SqliteGraphStore& store, int n) {
  co_await store.upsert_entity("e" + std::to_string(n));
}
async::Task<void> set_keys(runtime::knowledge::SQLiteRecordManager& store, int n) {
  co_await store.set_keys("s", {{"k" + std::to_string(n), "h"}});
}
async::Task<void> upsert_community(runtime::knowledge::community::SqliteCommunityStore& store,
                                   int n) {
  co_await store.upsert_community({.id = "c" + std::to_string(n), .level = 0});
}
async::Task<void> save_checkpoint(runtime::workflow::SQLiteCheckpointManager& store, int n) {
  co_await store.save_checkpoint("w", Value{{"n", n}});
}
async::Task<void> put_prediction(runtime::prediction::SQLitePredictionStore& store, int n) {
  auto fields = runtime::prediction::testing::prediction_fields();
  fields.id = "p" + std::to_string(n);
  co_await store.put(runtime::prediction::Prediction(fields));
}

struct StoreKind {
  std::string name;
  std::function<std::unique_ptr<Store>(const std::string& path)> open;
};

std::vector<StoreKind> store_kinds() {
  return {
      {"memory",
       [](const std::string& path) {
         return store_of(std::make_unique<memory::backend::SQLiteBackend>(path), put_memory);
       }},
      {"graph",
       [](const std::string& path) {
         return store_of(std::make_unique<runtime::knowledge::SqliteGraphStore>(path),
                         upsert_entity);
       }},
      {"record_manager",
       [](const std::string& path) {
         return store_of(std::make_unique<runtime::knowledge::SQLiteRecordManager>(path), set_keys);
       }},
      {"community",
       [](const std::string& path) {
         return store_of(
             std::make_unique<runtime::knowledge::community::SqliteCommunityStore>(path),
             upsert_community);
       }},
      {"checkpoint",
       [](const std::string& path) {
         return store_of(std::make_unique<runtime::workflow::SQLiteCheckpointManager>(path),
                         save_checkpoint);
       }},
      {"prediction",
       [](const std::string& path) {
         return store_of(std::make_unique<runtime::prediction::SQLitePredictionStore>(path),
                         put_prediction);
       }},
  };
}

class EveryStore : public ::testing::TestWithParam<StoreKind> {
 protected:
  std::unique_ptr<Store> open() { return GetParam().open(dir_.file("store.db")); }

 private:
  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(SqliteStores, EveryStore, ::testing::ValuesIn(store_kinds()),
                         [](const auto& info) { return info.param.name; });

async::Task<void> give_up_on_writes(Store& store) {
  for (int n = 0; n < 20; ++n) {
    try {
      co_await async::wait_for(store.write(n), 0.01);
    } catch (const TimeoutError&) {
    }
  }
}

TEST_P(EveryStore, WritesAbandonedOnALoopThatEndsLeaveTheStoreUsable) {
  auto store = open();
  // The last writes are still running on the store's thread when this loop ends.
  async::run(give_up_on_writes(*store));
  // Bounded, so that a store that hangs fails here instead of hanging the suite.
  EXPECT_NO_THROW(async::run(async::wait_for(store->write(100), 10'000)));
  EXPECT_NO_THROW(async::run(async::wait_for(store->write(101), 10'000)));
}

TEST_P(EveryStore, OwnsOneThreadThatCloseAndDestructionEnd) {
  using test_support::thread_count;
  const std::size_t before = thread_count();
  auto store = open();
  async::run(store->write(1));
  EXPECT_EQ(thread_count(), before + 1);
  if (store->close()) {
    EXPECT_EQ(thread_count(), before);
    async::run(store->write(2));  // opens the file again, on a new thread
    EXPECT_EQ(thread_count(), before + 1);
  }
  store.reset();
  EXPECT_EQ(thread_count(), before);
}

// A body that runs until the test lets it end.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> open = opened.get_future().share();
};

async::Task<std::vector<std::string>> cancel_the_queued_body(SerialWorker& worker, Gate& gate) {
  std::vector<std::string> ran;
  auto first = async::spawn(worker.run([&ran, open = gate.open] {
    open.wait();
    ran.emplace_back("first");
  }));
  auto queued = async::spawn(worker.run([&ran] { ran.emplace_back("queued"); }));
  co_await async::yield_now();
  queued.cancel();
  EXPECT_THROW(co_await queued, async::CancelledError);
  gate.opened.set_value();
  co_await first;
  co_await worker.run([&ran] { ran.emplace_back("last"); });
  co_return ran;
}

TEST(SerialWorkerTest, ACallerCancelledWhileItsBodyWaitsTakesTheBodyBack) {
  SerialWorker worker;
  Gate gate;
  EXPECT_EQ(async::run(cancel_the_queued_body(worker, gate)),
            (std::vector<std::string>{"first", "last"}));
}

async::Task<int> slow_answer(SerialWorker& worker) {
  co_return co_await async::wait_for(worker.run([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 7;
  }),
                                     1.0);
}

TEST(SerialWorkerTest, ARunningBodyHoldsVirtualTime) {
  // Virtual time would jump past the time-out at once if the body did not count as in flight.
  SerialWorker worker;
  async::DefaultEventLoop loop({.virtual_time = true});
  EXPECT_EQ(loop.run_until_complete(slow_answer(worker)), 7);
}

}  // namespace
}  // namespace korvel::infrastructure::sqlite
