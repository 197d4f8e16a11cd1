// The per-record lock table: one holder per record, FIFO, and no entry left behind.
#include "korvel/memory/pipeline/record_locks.hpp"

#include <gtest/gtest.h>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"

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
  co_return locks.size();
}

TEST(RecordLocks, OneHolderPerRecordInArrivalOrder) {
  RecordLocks locks;
  std::vector<std::string> log;
  EXPECT_EQ(async::run(scenario(locks, log), {.virtual_time = true}), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "u+", "a-", "u-", "b+", "b-"}));
}

}  // namespace
}  // namespace korvel::memory::pipeline
