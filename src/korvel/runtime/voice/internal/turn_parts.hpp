// What one voice turn shares with its producer task, and the producer itself.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "korvel/async/queue.hpp"
#include "korvel/async/task.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/runtime/voice/contracts.hpp"
#include "korvel/speech/base.hpp"

namespace korvel::runtime::voice::internal {

struct TurnOutcome {
  // The last finish reason the agent streamed.
  std::optional<std::string> finish_reason{};
  // Why the answer failed.
  std::optional<std::string> error{};
  // Pieces spoken.
  int sentences = 0;
};

// Co-owned by the turn and its producer, so a producer that outlives a dropped stream touches
// only memory it holds. `std::nullopt` in the queue ends the answer.
struct TurnShared {
  async::Queue<std::optional<VoiceChunk>> queue{};
  TurnOutcome outcome{};
};

// Publishes "voice." + `action`; nothing without an emitter. Handler errors pass.
async::Task<void> emit_voice_event(std::shared_ptr<events::EventEmitter> events, std::string action,
                                   Value data);

// Streams the answer into `shared->queue`, speaking each sentence when `tts` is set, and always
// ends the queue. Errors of any type are recorded in the outcome, never raised; a cancel of the
// producer's task passes.
async::Task<void> produce(std::shared_ptr<agent::AgentRuntimeInterface> agents,
                          std::shared_ptr<events::EventEmitter> events, int min_sentence_chars,
                          agent::AgentRequest agent_request, std::optional<std::string> voice,
                          std::shared_ptr<speech::TextToSpeechProvider> tts,
                          std::shared_ptr<TurnShared> shared);

}  // namespace korvel::runtime::voice::internal
