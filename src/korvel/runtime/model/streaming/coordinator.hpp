// Passing a streamed model answer on to its consumer, with cancellation and usage collection.
//
// A `StreamingCoordinator` owns a raw stream of `ModelStreamChunk`s and hands its chunks on
// unchanged through `iterate()`. `cancel()` makes the running pass (or the next one) end at the
// next chunk that arrives, which is dropped; the raw stream itself is never interrupted. The
// usage of the last chunk that reported one is kept (unless the options say not to).
//
//   StreamingCoordinator coordinator(runtime_chunks());
//   auto chunks = coordinator.iterate();
//   while (auto chunk = co_await chunks.next()) show(chunk->delta);
//   coordinator.collected_usage();   // the last reported usage, if any
//
// The coordinator must outlive every pass it hands out; it lives on the event loop's thread.
#pragma once

#include <optional>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/runtime/model/contracts/streaming.hpp"
#include "korvel/runtime/model/contracts/usage.hpp"

namespace korvel::runtime::model::streaming {

class StreamingCoordinator {
 public:
  // Only stores; reads nothing yet. Of `options` (default options when absent) only
  // `include_usage` is read.
  explicit StreamingCoordinator(async::Generator<contracts::ModelStreamChunk> raw_stream,
                                std::optional<contracts::StreamOptions> options = std::nullopt);

  // A pass over the raw stream: each chunk as it arrives, until the raw stream ends, fails (the
  // failure is raised after the chunks already handed out) or a chunk arrives after `cancel()`.
  // Every way out of a pass, the consumer closing it included, leaves `is_active()` false and
  // the raw stream open where it stopped; a later pass reads on from there. One pass at a time.
  async::Generator<contracts::ModelStreamChunk> iterate();

  // Marks the coordinator cancelled and inactive; completes at once, without waiting for or
  // touching the raw stream.
  async::Task<void> cancel();

  // True from construction until `cancel()` or the end of a pass; never true again after.
  bool is_active() const noexcept { return active_; }
  // The usage of the last chunk that carried one while `include_usage` held; absent before.
  const std::optional<contracts::TokenUsage>& collected_usage() const noexcept {
    return collected_usage_;
  }

 private:
  async::Generator<contracts::ModelStreamChunk> raw_stream_;
  contracts::StreamOptions options_;
  std::optional<contracts::TokenUsage> collected_usage_;
  bool cancelled_ = false;
  bool active_ = true;
};

}  // namespace korvel::runtime::model::streaming
