// Every SQLite store on its own thread: callers that give up (a time-out) on a loop that then
// ends, the thread each store owns, counted in /proc, loops on other threads that use and close
// one store at once, and a worker whose thread cannot start.
#include "korvel/infrastructure/sqlite/serial_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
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
#include "support/ends_in_child.hpp"
#include "support/no_thread_to_give.hpp"
#include "support/thread_count.hpp"

namespace korvel::infrastructure::sqlite {
namespace {

using runtime::knowledge::TempDir;
using test_support::NoThreadToGive;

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
  using test_support::thread_count_once_it_is;
  const std::size_t before = test_support::thread_count();
  auto store = open();
  async::run(store->write(1));
  EXPECT_EQ(thread_count_once_it_is(before + 1), before + 1);
  if (store->close()) {
    EXPECT_EQ(thread_count_once_it_is(before), before);
    async::run(store->write(2));  // opens the file again, on a new thread
    EXPECT_EQ(thread_count_once_it_is(before + 1), before + 1);
  }
  store.reset();
  EXPECT_EQ(thread_count_once_it_is(before), before);
}

async::Task<void> write_many(Store& store, int count) {
  for (int n = 0; n < count; ++n) co_await store.write(n);
}

// One thread closes the store again and again while a loop on another thread writes: each close
// ends the store's thread while the next write may be starting it again.
std::string close_while_another_loop_writes(const StoreKind& kind) {
  TempDir dir;
  auto store = kind.open(dir.file("store.db"));
  std::atomic<bool> writing = true;
  std::string failure;
  std::thread closer([&] {
    while (writing && store->close()) {
    }
  });
  std::thread writer([&] {
    try {
      async::run(write_many(*store, 100));
    } catch (const std::exception& error) {
      failure = std::string("a write failed: ") + error.what();
    }
    writing = false;
  });
  writer.join();
  closer.join();
  return failure;
}

bool closes(const StoreKind& kind) {
  const TempDir dir;
  return kind.open(dir.file("store.db"))->close();
}

TEST(SerialWorkerDeathTest, CloseFromAnotherThreadWhileALoopWritesNeitherHangsNorAborts) {
  for (const StoreKind& kind : store_kinds()) {
    SCOPED_TRACE(kind.name);
    if (!closes(kind)) continue;  // nothing to race
    test_support::expect_ends_in_child([&] { return close_while_another_loop_writes(kind); });
  }
}

memory::MemoryRecord note(const std::string& id) {
  return memory::MemoryRecord{.id = id, .content = "tea"};
}

async::Task<std::vector<std::string>> put_acknowledged(memory::backend::SQLiteBackend& store,
                                                       int loop, int count) {
  std::vector<std::string> acknowledged;
  for (int n = 0; n < count; ++n) {
    const std::string id = std::to_string(loop) + "-" + std::to_string(n);
    co_await store.put(note(id));
    acknowledged.push_back(id);
  }
  co_return acknowledged;
}

async::Task<void> close_until(memory::backend::SQLiteBackend& store, const bool& done) {
  while (!done) {
    store.close();
    co_await async::yield_now();
  }
}

// The closing loop closes the store on every turn while its own puts run.
async::Task<std::vector<std::string>> put_and_close(memory::backend::SQLiteBackend& store, int loop,
                                                    int count) {
  bool done = false;
  auto closing = async::spawn(close_until(store, done));
  auto acknowledged = co_await put_acknowledged(store, loop, count);
  done = true;
  co_await closing;
  co_return acknowledged;
}

// Four loops on four threads put into one store while the first of them closes it; then a store of
// its own on the same file reads back every put that returned.
std::string four_loops_one_closing() {
  TempDir dir;
  const std::string path = dir.file("memory.db");
  constexpr int LOOPS = 4;
  std::vector<std::vector<std::string>> acknowledged(LOOPS);
  std::vector<std::string> failures(LOOPS);
  {
    memory::backend::SQLiteBackend store(path);
    std::vector<std::thread> loops;
    for (int loop = 0; loop < LOOPS; ++loop) {
      loops.emplace_back([&, loop] {
        try {
          acknowledged[loop] = async::run(loop == 0 ? put_and_close(store, loop, 200)
                                                    : put_acknowledged(store, loop, 200));
        } catch (const std::exception& error) {
          failures[loop] = std::string("a put failed: ") + error.what();
        }
      });
    }
    for (auto& loop : loops) loop.join();
  }
  std::vector<std::string> ids;
  for (int loop = 0; loop < LOOPS; ++loop) {
    if (!failures[loop].empty()) return failures[loop];
    ids.insert(ids.end(), acknowledged[loop].begin(), acknowledged[loop].end());
  }
  memory::backend::SQLiteBackend reread(path);
  const auto stored = async::run(reread.get_batch(ids));
  if (stored.size() != ids.size()) {
    return std::to_string(ids.size() - stored.size()) + " of " + std::to_string(ids.size()) +
           " acknowledged puts were lost";
  }
  return {};
}

TEST(SerialWorkerDeathTest, FourLoopsShareOneStoreWhileOneClosesItAndKeepEveryAcknowledgedPut) {
  test_support::expect_ends_in_child(four_loops_one_closing);
}

// The worker's thread leaves its loop on its own and its handle waits to be joined: a body queued
// while the worker closes (by a loop on another thread, say) keeps the thread running past close.
void let_the_thread_leave(SerialWorker& worker) {
  const std::size_t before = test_support::thread_count();
  worker.close([&worker] { worker.submit([] {}); });
  while (test_support::thread_count() > before) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct WorkerState {
  std::string name;
  std::function<void(SerialWorker&)> reach;
};

// A body queued when no thread can start fails its caller with the error and never runs; once
// threads can start again the next body runs, and the worker ends.
std::string start_refused(const WorkerState& state) {
  std::vector<std::string> ran;
  {
    SerialWorker worker;
    state.reach(worker);
    {
      const NoThreadToGive refused;
      try {
        async::run(worker.run([&ran] { ran.emplace_back("refused"); }));
        return "a body ran though no thread could start";
      } catch (const std::system_error& error) {
        if (error.code() != std::errc::resource_unavailable_try_again) {
          return std::string("the refused start failed with: ") + error.what();
        }
      }
    }
    async::run(worker.run([&ran] { ran.emplace_back("later"); }));
  }
  if (ran != std::vector<std::string>{"later"}) return "the refused body ran after all";
  return {};
}

TEST(SerialWorkerDeathTest, AThreadThatCannotStartFailsTheCallerAndLeavesTheWorkerUsable) {
  const std::vector<WorkerState> states = {
      {"fresh", [](SerialWorker&) {}},
      {"thread_left_its_loop", let_the_thread_leave},
  };
  for (const WorkerState& state : states) {
    SCOPED_TRACE(state.name);
    test_support::expect_ends_in_child([&] { return start_refused(state); });
  }
}

async::Task<std::vector<std::string>> memory_ids(memory::backend::SQLiteBackend& store) {
  std::vector<std::string> ids;
  for (const auto& record : co_await store.entries()) ids.push_back(record->id);
  co_return ids;
}
async::Task<std::vector<std::string>> entity_ids(runtime::knowledge::SqliteGraphStore& store) {
  co_return co_await store.entity_ids();
}
async::Task<std::vector<std::string>> community_ids(
    runtime::knowledge::community::SqliteCommunityStore& store) {
  std::vector<std::string> ids;
  for (const auto& community : co_await store.all_communities()) ids.push_back(community.id);
  co_return ids;
}

async::Task<std::string> outcome_of(async::TaskHandle<void> write) {
  try {
    co_await write;
    co_return "written";
  } catch (const async::CancelledError&) {
    co_return "cancelled";
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::resource_unavailable_try_again) co_return "refused";
    co_return error.what();
  } catch (const std::exception& error) {
    co_return error.what();
  }
}

// Writes 1..3 issued in one turn of the loop, so that they wait for one batch; the first, which
// queues the batch once its turn ends, is cancelled in that turn when `cancel_first`.
template <class Backend>
async::Task<std::vector<std::string>> write_three_at_once(Backend& store,
                                                          async::Task<void> (*write)(Backend&, int),
                                                          bool cancel_first) {
  std::vector<async::TaskHandle<void>> writes;
  for (int n = 1; n <= 3; ++n) writes.push_back(async::spawn(write(store, n)));
  co_await async::yield_now();
  if (cancel_first) writes.front().cancel();
  std::vector<std::string> outcomes;
  for (const auto& handle : writes) outcomes.push_back(co_await outcome_of(handle));
  co_return outcomes;
}

// A batch of writes that cannot be queued for want of a thread fails each of its writes with the
// reason; the queue is left as it was, so once threads can start again the next write lands, the
// only one the store holds.
template <class Backend>
std::string batch_refused(async::Task<void> (*write)(Backend&, int),
                          async::Task<std::vector<std::string>> (*ids)(Backend&),
                          bool cancel_first) {
  Backend store(":memory:");
  {
    const NoThreadToGive refused;
    const std::vector<std::string> expected = {cancel_first ? "cancelled" : "refused", "refused",
                                               "refused"};
    const auto outcomes = async::run(write_three_at_once(store, write, cancel_first));
    if (outcomes != expected) {
      std::string seen;
      for (const auto& outcome : outcomes) seen += " [" + outcome + "]";
      return "the writes of the refused batch ended:" + seen;
    }
  }
  async::run(write(store, 4));
  const auto held = async::run(ids(store));
  if (held.size() != 1 || !held.front().ends_with('4')) {
    return "the store holds " + std::to_string(held.size()) + " records, not the last write alone";
  }
  return {};
}

TEST(SerialWorkerDeathTest, ABatchOfWritesThatFindsNoThreadFailsEachWriteAndLeavesTheQueueUsable) {
  using BatchScenario = std::function<std::string(bool cancel_first)>;
  const std::vector<std::pair<std::string, BatchScenario>> stores = {
      {"memory", [](bool cancel) { return batch_refused(put_memory, memory_ids, cancel); }},
      {"graph", [](bool cancel) { return batch_refused(upsert_entity, entity_ids, cancel); }},
      {"community",
       [](bool cancel) { return batch_refused(upsert_community, community_ids, cancel); }},
  };
  for (const auto& [name, scenario] : stores) {
    for (const bool cancel_first : {false, true}) {
      SCOPED_TRACE(name + (cancel_first ? " with the first write cancelled" : ""));
      test_support::expect_ends_in_child([&] { return scenario(cancel_first); });
    }
  }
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
