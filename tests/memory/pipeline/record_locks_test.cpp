// The per-record locks: one holder per record, FIFO, shared by every handle of one scope on the
// loop, apart between scopes, and no entry left behind.
#include "korvel/memory/pipeline/record_locks.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::memory::pipeline {
namespace {

async::Task<void> hold_for(RecordLocks& locks, std::string tenant, std::vector<std::string>& log,
                           std::string name) {
  auto held = co_await locks.hold(std::move(tenant), "m1");
  log.push_back(name + "+");
  co_await async::sleep(10.0);
  log.push_back(name + "-");
}

async::Task<std::size_t> scenario(RecordLocks& locks, std::vector<std::string>& log) {
  auto a = async::spawn(hold_for(locks, "t", log, "a"));
  auto b = async::spawn(hold_for(locks, "t", log, "b"));
  auto other = async::spawn(hold_for(locks, "u", log, "u"));
  auto cancelled = async::spawn(hold_for(locks, "t", log, "c"));
  co_await async::sleep(1.0);
  cancelled.cancel();
  try {
    co_await cancelled;
  } catch (const async::CancelledError&) {
  }
  co_await a;
  co_await b;
  co_await other;
  co_return locks.size() + async::current_loop().service<RecordLocks::Table>().size();
}

TEST(RecordLocks, OneHolderPerRecordInArrivalOrder) {
  RecordLocks locks;
  std::vector<std::string> log;
  EXPECT_EQ(async::run(scenario(locks, log), {.virtual_time = true}), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "u+", "a-", "u-", "b+", "b-"}));
}

// Two handles, built before the loop, each taking the lock of ("t", "m1"): whether the second
// got it while the first still held it.
struct TwoHandles {
  RecordLocks first;
  RecordLocks second;

  async::Task<bool> second_held_meanwhile() {
    std::optional<RecordLocks::Held> held;
    held.emplace(co_await first.hold("t", "m1"));
    auto taking = async::spawn(second.hold("t", "m1"));
    for (int turn = 0; turn < 10 && !taking.done(); ++turn) co_await async::yield_now();
    const bool meanwhile = taking.done();
    EXPECT_EQ(second.size(), 1u);  // its holder or its waiter
    held.reset();
    { const RecordLocks::Held later = co_await taking; }
    EXPECT_EQ(first.size() + second.size(), 0u);
    EXPECT_EQ(async::current_loop().service<RecordLocks::Table>().size(), 0u);
    co_return meanwhile;
  }
};

TEST(RecordLocks, HandlesOfOneScopeShareEachRecordsLockAndScopesStayApart) {
  struct Case {
    const char* name;
    LockScope first, second;
    bool shared;
  };
  for (const Case& c : {
           Case{"two memory handles", LockScope::MEMORY_RECORD, LockScope::MEMORY_RECORD, true},
           Case{"two chunk handles", LockScope::KNOWLEDGE_CHUNK, LockScope::KNOWLEDGE_CHUNK, true},
           Case{"a memory record and a chunk", LockScope::MEMORY_RECORD, LockScope::KNOWLEDGE_CHUNK,
                false},
           Case{"a source and a chunk", LockScope::KNOWLEDGE_SOURCE, LockScope::KNOWLEDGE_CHUNK,
                false},
       }) {
    SCOPED_TRACE(c.name);
    TwoHandles handles{RecordLocks(c.first), RecordLocks(c.second)};
    EXPECT_EQ(async::run(handles.second_held_meanwhile()), !c.shared);
  }
}

TEST(RecordLocks, AHandleOfAnotherScopeIsRefused) {
  auto chunks = std::make_shared<RecordLocks>(LockScope::KNOWLEDGE_CHUNK);
  EXPECT_EQ(RecordLocks::of_scope(chunks, LockScope::KNOWLEDGE_CHUNK, "record_locks"), chunks);
  EXPECT_EQ(RecordLocks::of_scope(nullptr, LockScope::KNOWLEDGE_SOURCE, "source_locks")->scope(),
            LockScope::KNOWLEDGE_SOURCE);
  EXPECT_THROW(RecordLocks::of_scope(chunks, LockScope::MEMORY_RECORD, "record_locks"), ValueError);
}

}  // namespace
}  // namespace korvel::memory::pipeline
