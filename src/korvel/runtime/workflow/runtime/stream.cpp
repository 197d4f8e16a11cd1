// Streaming a run: a producer task runs it and queues its events; the generator hands them on.

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/queue.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/runtime/internal/kept_claim.hpp"
#include "korvel/runtime/workflow/runtime/internal/runtime_state.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"

namespace korvel::runtime::workflow {

namespace {

// Chunks of the run; nothing marks its end.
using ChunkQueue = async::Queue<std::optional<WorkflowChunk>>;

async::Task<void> push(std::shared_ptr<ChunkQueue> queue, WorkflowChunk chunk) {
  queue->put_nowait(std::move(chunk));
  co_return;
}

// Queues the end marker however the run ends.
struct EndMarker {
  std::shared_ptr<ChunkQueue> queue;
  ~EndMarker() { queue->put_nowait(std::nullopt); }
};

async::Task<WorkflowResult> produce(std::shared_ptr<internal::RuntimeState> state,
                                    WorkflowRequest request, std::shared_ptr<ChunkQueue> queue,
                                    std::shared_ptr<internal::KeptClaim> claim) {
  const EndMarker end{.queue = queue};
  EventCallback on_event = [queue](const WorkflowChunk& chunk) { return push(queue, chunk); };
  co_return co_await internal::run_inner(std::move(state), std::move(request),
                                         {.on_event = std::move(on_event)}, nullptr,
                                         std::move(claim));
}

// Cancels the producer when the consumer drops the sequence before the run ended; the producer
// then unwinds on its own (a destructor cannot await it).
struct ProducerGuard {
  async::TaskHandle<WorkflowResult> producer;
  ~ProducerGuard() {
    if (producer.valid() && !producer.done()) producer.cancel();
  }
};

bool is_workflow_event(const WorkflowChunk& chunk) {
  return chunk.event_type.starts_with("workflow.");
}

async::Generator<WorkflowChunk> stream_run(std::shared_ptr<internal::RuntimeState> state,
                                           WorkflowRequest request) {
  auto queue = std::make_shared<ChunkQueue>();
  Value metadata = request.metadata.is_object() ? request.metadata : Value::object();
  const std::string id = internal::run_id_of(metadata);
  metadata["workflow_id"] = id;
  request.metadata = std::move(metadata);
  // The consumer's code runs under the run's claim too: each chunk is handed over under a claim
  // renewed when due, since a consumer computing on the loop's thread leaves the keeper no turn.
  // The run owns the claim: once it has ended, nothing here keeps it.
  auto claim = std::make_shared<internal::KeptClaim>(state, id, std::nullopt);
  const std::weak_ptr<const internal::KeptClaim> kept = claim;
  ProducerGuard guard{
      .producer = async::spawn(produce(state, std::move(request), queue, std::move(claim)))};
  bool saw_terminal = false;

  std::exception_ptr interrupted;
  try {
    while (std::optional<WorkflowChunk> chunk = co_await queue->get()) {
      if (is_workflow_event(*chunk)) saw_terminal = true;
      if (const std::shared_ptr<const internal::KeptClaim> held = kept.lock()) {
        if (async::Task<void> look = held->check()) co_await std::move(look);
      }
      co_yield std::move(*chunk);
    }
  } catch (...) {
    interrupted = std::current_exception();
  }
  if (interrupted) {
    // The consumer's wait failed (it was cancelled): stop the run and await its end first.
    if (!guard.producer.done()) {
      guard.producer.cancel();
      try {
        co_await guard.producer;
      } catch (const async::CancelledError&) {
      }
    }
    std::rethrow_exception(interrupted);
  }

  const WorkflowResult result = co_await guard.producer;  // the run's error is raised here
  if (saw_terminal) co_return;
  co_yield WorkflowChunk{
      .event_type = "workflow." + host::to_string(result.status),
      .workflow_id = id,
      .status = result.status,
      .error = result.error ? std::optional<std::string>(result.error->message) : std::nullopt,
      .timestamp = internal::wall_seconds(),
  };
}

}  // namespace

async::Generator<WorkflowChunk> WorkflowRuntime::stream(WorkflowRequest request) {
  return stream_run(state_, std::move(request));
}

}  // namespace korvel::runtime::workflow
