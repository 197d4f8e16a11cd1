#include "korvel/runtime/model/streaming/coordinator.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "korvel/async/event.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::runtime::model::streaming {
namespace {

using contracts::ModelStreamChunk;
using contracts::TokenUsage;

ModelStreamChunk chunk(std::int64_t index, std::optional<TokenUsage> usage = std::nullopt) {
  return {.request_id = "r", .chunk_index = index, .usage = usage};
}

// Yields `chunks`, counting each one pulled; raises RuntimeError at the end when `fail`.
async::Generator<ModelStreamChunk> source(std::vector<ModelStreamChunk> chunks,
                                          std::shared_ptr<int> pulled, bool fail = false) {
  for (ModelStreamChunk& item : chunks) {
    ++*pulled;
    co_yield std::move(item);
  }
  if (fail) throw RuntimeError("raw stream broke");
}

// The indexes of the chunks of one pass, the consumer stopping after `limit` of them.
async::Task<std::vector<std::int64_t>> indexes(StreamingCoordinator& coordinator,
                                               std::size_t limit = 100) {
  std::vector<std::int64_t> seen;
  auto pass = coordinator.iterate();
  while (seen.size() < limit) {
    auto item = co_await pass.next();
    if (!item) break;
    seen.push_back(item->chunk_index);
  }
  co_return seen;
}

TEST(StreamingCoordinator, HandsChunksOnAndKeepsTheLastReportedUsage) {
  auto pulled = std::make_shared<int>(0);
  StreamingCoordinator coordinator(source({chunk(0, TokenUsage{.total_tokens = 1}), chunk(1),
                                           chunk(2, TokenUsage{.total_tokens = 3}), chunk(3)},
                                          pulled));
  EXPECT_TRUE(coordinator.is_active());
  EXPECT_FALSE(coordinator.collected_usage().has_value());
  EXPECT_EQ(async::run(indexes(coordinator)), (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(coordinator.collected_usage(), (TokenUsage{.total_tokens = 3}));
  EXPECT_FALSE(coordinator.is_active());

  StreamingCoordinator without_usage(source({chunk(0, TokenUsage{.total_tokens = 1})}, pulled),
                                     contracts::StreamOptions{.include_usage = false});
  async::run(indexes(without_usage));
  EXPECT_FALSE(without_usage.collected_usage().has_value());
}

TEST(StreamingCoordinator, EveryWayOutOfAPassLeavesTheRawStreamWhereItStopped) {
  auto pulled = std::make_shared<int>(0);
  StreamingCoordinator stopped_early(source({chunk(0), chunk(1), chunk(2)}, pulled));
  EXPECT_EQ(async::run(indexes(stopped_early, 1)), (std::vector<std::int64_t>{0}));
  EXPECT_FALSE(stopped_early.is_active());
  EXPECT_EQ(*pulled, 1);
  // A later pass reads on where the first one stopped.
  EXPECT_EQ(async::run(indexes(stopped_early)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(async::run(indexes(stopped_early)), (std::vector<std::int64_t>{}));

  StreamingCoordinator failing(source({chunk(0), chunk(1)}, pulled, /*fail=*/true));
  std::vector<std::int64_t> seen;
  auto consume = [](StreamingCoordinator& coordinator,
                    std::vector<std::int64_t>& out) -> async::Task<void> {
    auto pass = coordinator.iterate();
    while (auto item = co_await pass.next()) out.push_back(item->chunk_index);
  };
  EXPECT_THROW(async::run(consume(failing, seen)), RuntimeError);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1}));
  EXPECT_FALSE(failing.is_active());
}

TEST(StreamingCoordinator, CancelEndsThePassAtTheNextChunkThatArrives) {
  auto pulled = std::make_shared<int>(0);
  StreamingCoordinator before(source({chunk(0), chunk(1)}, pulled));
  async::run(before.cancel());
  EXPECT_FALSE(before.is_active());
  EXPECT_EQ(async::run(indexes(before)), (std::vector<std::int64_t>{}));
  EXPECT_EQ(*pulled, 1);  // one chunk pulled and dropped

  *pulled = 0;
  StreamingCoordinator holding(source({chunk(0), chunk(1), chunk(2)}, pulled));
  auto consume_then_cancel = [](StreamingCoordinator& coordinator) -> async::Task<std::size_t> {
    auto pass = coordinator.iterate();
    std::size_t received = 0;
    while (co_await pass.next()) {
      if (++received == 1) {
        co_await coordinator.cancel();
        EXPECT_FALSE(coordinator.is_active());
      }
    }
    co_return received;
  };
  EXPECT_EQ(async::run(consume_then_cancel(holding)), 1u);
  EXPECT_EQ(*pulled, 2);
}

// A raw stream that waits for `ready` before each chunk.
async::Generator<ModelStreamChunk> gated(std::shared_ptr<async::Event> ready) {
  for (std::int64_t index = 0; index < 3; ++index) {
    co_await ready->wait();
    ready->clear();
    co_yield chunk(index);
  }
}

async::Task<std::vector<std::int64_t>> late_cancel() {
  auto ready = std::make_shared<async::Event>();
  StreamingCoordinator coordinator(gated(ready));
  auto reader = async::spawn(indexes(coordinator));
  co_await async::yield_now();  // the pass now waits on the raw stream
  co_await coordinator.cancel();
  ready->set();
  co_return co_await reader;
}

TEST(StreamingCoordinator, ALateCancelDoesNotInterruptAWaitOnTheRawStream) {
  EXPECT_EQ(async::run(late_cancel()), (std::vector<std::int64_t>{}));
}

}  // namespace
}  // namespace korvel::runtime::model::streaming
