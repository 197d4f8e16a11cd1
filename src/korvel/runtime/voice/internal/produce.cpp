#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/voice/chunker.hpp"
#include "korvel/runtime/voice/internal/turn_parts.hpp"

namespace korvel::runtime::voice::internal {
namespace {

// Puts the end marker on the queue when it goes out of scope.
struct AnswerEnd {
  TurnShared& shared;
  ~AnswerEnd() { shared.queue.put_nowait(std::nullopt); }
};

// Queues SPEAKING before the answer's first audio, then the sentence's audio.
async::Task<void> speak(TurnShared& shared, speech::TextToSpeechProvider& tts, std::string sentence,
                        const std::optional<std::string>& voice, bool& speaking) {
  if (!speaking) {
    shared.queue.put_nowait(
        VoiceChunk{.kind = VoiceChunkKind::STATE, .state = VoiceTurnState::SPEAKING});
  }
  speaking = true;
  speech::SpeechAudio audio = co_await tts.synthesize(sentence, {.voice = voice});
  ++shared.outcome.sentences;
  shared.queue.put_nowait(VoiceChunk{.kind = VoiceChunkKind::AUDIO,
                                     .text = std::move(sentence),
                                     .audio = std::move(audio.data),
                                     .media_type = std::move(audio.media_type)});
}

async::Task<void> stream_answer(std::shared_ptr<agent::AgentRuntimeInterface> agents,
                                std::shared_ptr<events::EventEmitter> events,
                                int min_sentence_chars, agent::AgentRequest agent_request,
                                std::optional<std::string> voice,
                                std::shared_ptr<speech::TextToSpeechProvider> tts,
                                TurnShared& shared) {
  SentenceChunker chunker(min_sentence_chars);
  bool speaking = false;
  std::optional<double> synthesis_started;
  TurnOutcome& outcome = shared.outcome;
  async::Generator<agent::AgentChunk> answer = agents->stream(std::move(agent_request));
  while (std::optional<agent::AgentChunk> chunk = co_await answer.next()) {
    if (chunk->tool_call_delta) {
      shared.queue.put_nowait(
          VoiceChunk{.kind = VoiceChunkKind::TOOL_CALL, .tool_call = chunk->tool_call_delta});
    }
    const bool failed = chunk->finish_reason == "error";
    if (chunk->finish_reason) {
      outcome.finish_reason = chunk->finish_reason;
      if (failed && !chunk->delta.empty()) outcome.error = chunk->delta;
    }
    if (chunk->delta.empty()) continue;
    shared.queue.put_nowait(VoiceChunk{.kind = VoiceChunkKind::AGENT_DELTA, .text = chunk->delta});
    if (!tts || failed) continue;
    for (std::string& piece : chunker.push(chunk->delta)) {
      if (!synthesis_started) synthesis_started = host::monotonic_ms();
      co_await speak(shared, *tts, std::move(piece), voice, speaking);
    }
  }
  if (!tts || outcome.finish_reason == "error" || outcome.error) co_return;
  if (std::optional<std::string> remainder = chunker.flush()) {
    if (!synthesis_started) synthesis_started = host::monotonic_ms();
    co_await speak(shared, *tts, std::move(*remainder), voice, speaking);
  }
  if (outcome.sentences > 0 && synthesis_started) {
    co_await emit_voice_event(events, "synthesis.completed",
                              Value{{"sentences", outcome.sentences},
                                    {"latency_ms", host::monotonic_ms() - *synthesis_started}});
  }
}

}  // namespace

async::Task<void> emit_voice_event(std::shared_ptr<events::EventEmitter> events, std::string action,
                                   Value data) {
  if (!events) co_return;
  co_await events->emit("voice." + action, std::move(data));
}

async::Task<void> produce(std::shared_ptr<agent::AgentRuntimeInterface> agents,
                          std::shared_ptr<events::EventEmitter> events, int min_sentence_chars,
                          agent::AgentRequest agent_request, std::optional<std::string> voice,
                          std::shared_ptr<speech::TextToSpeechProvider> tts,
                          std::shared_ptr<TurnShared> shared) {
  // The reader waits for the end marker: it goes on the queue however the producer leaves.
  const AnswerEnd end{.shared = *shared};
  async::CancelMark mark;
  try {
    co_await stream_answer(std::move(agents), std::move(events), min_sentence_chars,
                           std::move(agent_request), std::move(voice), std::move(tts), *shared);
  } catch (const async::CancelledError& error) {
    // The turn stopping its producer; any other CancelledError (one the agent's stream or a
    // synthesis ended with, as when it stops a worker of its own) fails the answer.
    if (mark.caller_cancelled()) throw;
    shared->outcome.error = error.message().empty()
                                ? "the answer ended with a CancelledError of its own"
                                : error.message();
  } catch (const std::exception& error) {
    shared->outcome.error = error.what();
  } catch (...) {
    // A host's provider or agent may throw a type of its own: the turn fails all the same.
    shared->outcome.error =
        "the answer failed with an error of type " + host::class_name_of(std::current_exception());
  }
}

}  // namespace korvel::runtime::voice::internal
