#include "korvel/runtime/model/streaming/coordinator.hpp"

#include <utility>

namespace korvel::runtime::model::streaming {

namespace {

// Clears the active flag on every way out of a pass, the frame's destruction included.
struct EndOfPass {
  bool& active;
  ~EndOfPass() { active = false; }
};

}  // namespace

StreamingCoordinator::StreamingCoordinator(async::Generator<contracts::ModelStreamChunk> raw_stream,
                                           std::optional<contracts::StreamOptions> options)
    : raw_stream_(std::move(raw_stream)), options_(options.value_or(contracts::StreamOptions{})) {}

async::Generator<contracts::ModelStreamChunk> StreamingCoordinator::iterate() {
  EndOfPass end_of_pass{active_};
  while (auto chunk = co_await raw_stream_.next()) {
    // Checked once a chunk has arrived, never before asking: cancel() does not interrupt a wait
    // on the raw stream.
    if (cancelled_) break;
    if (chunk->usage && options_.include_usage) collected_usage_ = chunk->usage;
    co_yield std::move(*chunk);
  }
}

async::Task<void> StreamingCoordinator::cancel() {
  cancelled_ = true;
  active_ = false;
  co_return;
}

}  // namespace korvel::runtime::model::streaming
