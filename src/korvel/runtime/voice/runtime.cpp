#include "korvel/runtime/voice/runtime.hpp"

#include <exception>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/voice/internal/turn_parts.hpp"
#include "korvel/runtime/voice/session.hpp"

namespace korvel::runtime::voice {
namespace {

using internal::emit_voice_event;
using internal::TurnShared;

VoiceChunk state_chunk(VoiceTurnState state, std::optional<std::string> finish_reason = {},
                       std::string text = {}) {
  return {.kind = VoiceChunkKind::STATE,
          .text = std::move(text),
          .state = state,
          .finish_reason = std::move(finish_reason)};
}

async::Task<std::optional<VoiceChunk>> next_item(std::shared_ptr<TurnShared> shared,
                                                 std::shared_ptr<async::Event> wake) {
  std::optional<VoiceChunk> item = co_await shared->queue.get();
  wake->set();
  co_return item;
}

async::Task<void> wait_cancel(std::shared_ptr<async::Event> cancel,
                              std::shared_ptr<async::Event> wake) {
  co_await cancel->wait();
  wake->set();
}

// Asks `task` to stop and waits for its end, which is no error of the turn's. The one thing it
// hands back is a cancel of the reader's own task met in that wait, which the turn passes on once
// its other tasks are stopped too.
template <class T>
async::Task<std::exception_ptr> stop_and_wait(async::TaskHandle<T> task) {
  if (!task.valid()) co_return nullptr;
  task.cancel();
  async::CancelMark mark;
  try {
    co_await task;
  } catch (const async::CancelledError&) {
    if (mark.caller_cancelled()) co_return std::current_exception();
  } catch (const std::exception&) {
  }
  co_return nullptr;
}

// A stream dropped while its tasks run: they are asked to stop and end on the loop by
// themselves, touching only what they co-own.
struct TurnTasks {
  async::TaskHandle<void> producer{};
  async::TaskHandle<void> waiter{};
  async::TaskHandle<std::optional<VoiceChunk>> get_next{};
  bool settled = false;
  ~TurnTasks() {
    if (settled) return;
    if (get_next.valid()) get_next.cancel();
    if (waiter.valid()) waiter.cancel();
    if (producer.valid()) producer.cancel();
  }
};

// Publishes one of the turn's own events. A handler's error ends the turn and reaches the reader;
// so does a CancelledError a handler raised of its own, as an ordinary error: nobody cancelled the
// reader, whose read must not end as if it had been.
async::Task<void> publish(std::shared_ptr<events::EventEmitter> events, std::string action,
                          Value data) {
  async::CancelMark mark;
  try {
    co_await emit_voice_event(std::move(events), action, std::move(data));
  } catch (const async::CancelledError& cancel) {
    if (mark.caller_cancelled()) throw;
    throw RuntimeError("a handler of voice." + action + " ended with a CancelledError of its own" +
                       (cancel.message().empty() ? std::string() : ": " + cancel.message()));
  }
}

std::string error_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const async::CancelledError& e) {
    return e.message().empty() ? "the provider ended with a CancelledError of its own"
                               : e.message();
  }
}

}  // namespace

VoiceRuntime::VoiceRuntime(std::shared_ptr<agent::AgentRuntimeInterface> agents,
                           VoiceRuntimeOptions options)
    : agents_(std::move(agents)),
      events_(std::move(options.events)),
      min_sentence_chars_(options.min_sentence_chars),
      max_sessions_(options.max_sessions) {}

VoiceRuntime::~VoiceRuntime() = default;

async::Generator<VoiceChunk> VoiceRuntime::turn(VoiceTurnRequest request,
                                                VoiceTurnOptions options) {
  if (!options.stt) throw TypeError("VoiceRuntime.turn() needs a speech-to-text provider (stt)");
  const double started = host::monotonic_ms();
  const std::string conversation_id = request.conversation_id.value_or("default");
  co_await publish(events_, "turn.started",
                   Value{{"conversation_id", conversation_id}, {"agent_name", request.agent_name}});
  co_yield state_chunk(VoiceTurnState::TRANSCRIBING);

  const double stt_started = host::monotonic_ms();
  speech::TranscriptionResult transcription;
  std::exception_ptr stt_failure;
  async::CancelMark mark;
  try {
    transcription = co_await options.stt->transcribe(
        request.audio, {.media_type = request.media_type, .language = request.language});
  } catch (const async::CancelledError&) {
    // The reader's cancel passes; a CancelledError the provider ended with is its failure.
    if (mark.caller_cancelled()) throw;
    stt_failure = std::current_exception();
  } catch (const std::exception&) {
    stt_failure = std::current_exception();
  }
  if (stt_failure) {
    const std::string message = error_text(stt_failure);
    co_await publish(events_, "transcription.failed", Value{{"error", message}});
    co_await publish(events_, "turn.failed",
                     Value{{"error", message}, {"conversation_id", conversation_id}});
    co_yield state_chunk(VoiceTurnState::ERROR, "error", message);
    co_return;
  }

  const std::string text = host::unicode::strip(transcription.text);
  const Value language = transcription.language ? Value(*transcription.language) : Value(nullptr);
  co_await publish(events_, "transcription.completed",
                   Value{{"latency_ms", host::monotonic_ms() - stt_started},
                         {"chars", host::unicode::length(text)},
                         {"language", language}});
  co_yield VoiceChunk{
      .kind = VoiceChunkKind::TRANSCRIPT, .text = text, .metadata = Value{{"language", language}}};
  if (text.empty()) {
    co_await publish(events_, "turn.completed",
                     Value{{"latency_ms", host::monotonic_ms() - started},
                           {"status", "empty_transcript"},
                           {"conversation_id", conversation_id}});
    co_yield state_chunk(VoiceTurnState::FINISHED, "empty_transcript");
    co_return;
  }
  co_yield state_chunk(VoiceTurnState::THINKING);

  agent::AgentRequest agent_request{.name = request.agent_name,
                                    .input = text,
                                    .conversation_id = conversation_id,
                                    .metadata = request.metadata.value_or(Value(nullptr))};
  auto shared = std::make_shared<TurnShared>();
  auto wake = std::make_shared<async::Event>();
  TurnTasks tasks;
  tasks.producer = async::spawn(
      internal::produce(agents_, events_, min_sentence_chars_, std::move(agent_request),
                        request.voice, request.synthesize ? options.tts : nullptr, shared));
  if (options.cancel) tasks.waiter = async::spawn(wait_cancel(options.cancel, wake));

  bool cancelled = false;
  std::exception_ptr reader_failure;
  try {
    while (true) {
      wake->clear();
      tasks.get_next = async::spawn(next_item(shared, wake));
      // The waiter is looked at first, so a cancel that is already set wins a tie.
      if (!(tasks.waiter.valid() && tasks.waiter.done())) co_await wake->wait();
      if (tasks.waiter.valid() && tasks.waiter.done()) {
        const std::exception_ptr met = co_await stop_and_wait(std::move(tasks.get_next));
        if (met) std::rethrow_exception(met);
        cancelled = true;
        break;
      }
      std::optional<VoiceChunk> item = co_await std::move(tasks.get_next);
      tasks.get_next = {};
      if (!item) break;
      co_yield std::move(*item);
    }
  } catch (...) {
    reader_failure = std::current_exception();
  }
  tasks.settled = true;
  std::exception_ptr reader_cancel = co_await stop_and_wait(std::move(tasks.get_next));
  const std::exception_ptr producer_end = co_await stop_and_wait(std::move(tasks.producer));
  if (!reader_cancel) reader_cancel = producer_end;
  if (tasks.waiter.valid() && !tasks.waiter.done()) {
    const std::exception_ptr waiter_end = co_await stop_and_wait(std::move(tasks.waiter));
    if (!reader_cancel) reader_cancel = waiter_end;
  }
  if (reader_failure) std::rethrow_exception(reader_failure);
  if (reader_cancel) std::rethrow_exception(reader_cancel);

  if (cancelled) {
    co_await publish(events_, "turn.cancelled", Value{{"conversation_id", conversation_id}});
    co_yield state_chunk(VoiceTurnState::CANCELLED, "cancelled");
    co_return;
  }
  const internal::TurnOutcome& outcome = shared->outcome;
  if (outcome.error || outcome.finish_reason == "error") {
    const std::string message = outcome.error && !outcome.error->empty()
                                    ? *outcome.error
                                    : std::string("agent reported an error");
    co_await publish(events_, "turn.failed",
                     Value{{"error", message}, {"conversation_id", conversation_id}});
    co_yield state_chunk(VoiceTurnState::ERROR, "error", message);
    co_return;
  }
  const std::string status = outcome.finish_reason && !outcome.finish_reason->empty()
                                 ? *outcome.finish_reason
                                 : std::string("stop");
  co_await publish(events_, "turn.completed",
                   Value{{"latency_ms", host::monotonic_ms() - started},
                         {"status", status},
                         {"conversation_id", conversation_id}});
  co_yield state_chunk(VoiceTurnState::FINISHED, status);
}

std::shared_ptr<VoiceSession> VoiceRuntime::session(const std::string& conversation_id) {
  if (auto found = sessions_.find(conversation_id); found != sessions_.end()) {
    recency_.splice(recency_.begin(), recency_, found->second);
    return *found->second;
  }
  if (max_sessions_ > 0 && sessions_.size() >= max_sessions_) evict_one();
  recency_.push_front(std::make_shared<VoiceSession>(*this, conversation_id));
  sessions_.emplace(conversation_id, recency_.begin());
  return recency_.front();
}

void VoiceRuntime::evict_one() {
  for (auto it = recency_.end(); it != recency_.begin();) {
    --it;
    if ((*it)->has_active_turn()) continue;
    static bool warned = false;
    if (!warned) {
      warned = true;
      static const auto log = logging::get_named_logger("korvel.runtime.voice");
      log->warning("voice sessions reached their limit of " + std::to_string(max_sessions_) +
                   "; the least recently used idle sessions are dropped");
    }
    sessions_.erase((*it)->conversation_id());
    recency_.erase(it);
    return;
  }
}

}  // namespace korvel::runtime::voice
