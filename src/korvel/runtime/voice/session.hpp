// `VoiceSession`: the spoken turns of one conversation. Every turn runs in the session's
// conversation; starting a turn cancels the previous one; `state` follows the states the turns
// report; `cancel` stops the active turn.
//
//   auto session = voices.session("kitchen");
//   auto chunks = session->turn({.audio = wav}, {.stt = recogniser, .tts = speaker});
//   while (auto chunk = co_await chunks.next()) play(*chunk);
//   session->state();   // VoiceTurnState::FINISHED
#pragma once

#include <memory>
#include <string>

#include "korvel/async/event.hpp"
#include "korvel/async/generator.hpp"
#include "korvel/runtime/voice/contracts.hpp"
#include "korvel/speech/base.hpp"

namespace korvel::runtime::voice {

class VoiceRuntime;

struct SessionTurnOptions {
  std::shared_ptr<speech::SpeechToTextProvider> stt{};
  std::shared_ptr<speech::TextToSpeechProvider> tts{};
};

class VoiceSession : public std::enable_shared_from_this<VoiceSession> {
 public:
  // `runtime` must outlive the session and its streams.
  VoiceSession(VoiceRuntime& runtime, std::string conversation_id);

  const std::string& conversation_id() const noexcept { return conversation_id_; }
  // The state of the last STATE chunk any of the session's streams handed on; IDLE at first.
  VoiceTurnState state() const noexcept { return state_; }
  // True from `turn` until that turn's stream stops.
  bool has_active_turn() const noexcept { return active_cancel_ != nullptr; }

  // Cancels the active turn (during the call) and returns a stream of a new turn in this
  // session's conversation, whatever `request.conversation_id` says.
  async::Generator<VoiceChunk> turn(VoiceTurnRequest request, SessionTurnOptions options);

  // Sets the active turn's cancel event; nothing when no turn is active.
  void cancel();

 private:
  static async::Generator<VoiceChunk> iterate(std::shared_ptr<VoiceSession> self,
                                              VoiceTurnRequest request, SessionTurnOptions options,
                                              std::shared_ptr<async::Event> cancel);

  VoiceRuntime* runtime_;
  std::string conversation_id_;
  VoiceTurnState state_ = VoiceTurnState::IDLE;
  std::shared_ptr<async::Event> active_cancel_{};
};

}  // namespace korvel::runtime::voice
