// `VoiceRuntime`: one spoken turn over the agent runtime. A turn transcribes the request's audio,
// streams the agent's answer, cuts it into sentences and has each spoken, and delivers all of it
// as one ordered stream of chunks, with states, events ("voice.<action>") and cancellation.
//
//   VoiceRuntime voice(agents, {.events = bus});
//   auto cancel = std::make_shared<async::Event>();
//   auto chunks = voice.turn({.audio = wav}, {.stt = recogniser, .tts = speaker, .cancel =
//   cancel}); while (auto chunk = co_await chunks.next()) play(*chunk);
//
// Nothing runs before the first `next()`. An answer that fails, a failed transcription and the
// cancel event end the stream with a closing STATE chunk; a CancelledError a provider or the agent
// ends with while nobody cancels the reader's task is such a failure (a cancel the reader handled
// before counts for nothing), and a cancel of the reader's task ends the read with CancelledError.
// A handler of the turn's own events that raises ends the read with its error; one that ends with
// a CancelledError of its own ends it with a RuntimeError saying so, not as a cancel of the reader.
// A reader that drops the stream early stops the turn at once, with no further event. The runtime
// must outlive its streams and sessions.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "korvel/async/event.hpp"
#include "korvel/async/generator.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/runtime/voice/contracts.hpp"
#include "korvel/speech/base.hpp"

namespace korvel::runtime::voice {

class VoiceSession;

struct VoiceRuntimeOptions {
  // Where the voice events go; none publishes nothing.
  std::shared_ptr<events::EventEmitter> events{};
  // The least length of a spoken piece.
  int min_sentence_chars = 20;
  // The most sessions kept; when full, the least recently used one without an active turn goes.
  std::size_t max_sessions = 10000;
};

struct VoiceTurnOptions {
  // Required: a turn without one fails with TypeError at its first read.
  std::shared_ptr<speech::SpeechToTextProvider> stt{};
  // None: the answer is not spoken.
  std::shared_ptr<speech::TextToSpeechProvider> tts{};
  // Once set, the turn stops at its next chance and ends CANCELLED.
  std::shared_ptr<async::Event> cancel{};
};

class VoiceRuntime {
 public:
  explicit VoiceRuntime(std::shared_ptr<agent::AgentRuntimeInterface> agents,
                        VoiceRuntimeOptions options = {});
  ~VoiceRuntime();
  VoiceRuntime(const VoiceRuntime&) = delete;
  VoiceRuntime& operator=(const VoiceRuntime&) = delete;

  // One spoken turn; see the header comment.
  async::Generator<VoiceChunk> turn(VoiceTurnRequest request, VoiceTurnOptions options);

  // The session of `conversation_id`, the same object on every call while it is kept.
  std::shared_ptr<VoiceSession> session(const std::string& conversation_id);

  std::size_t session_count() const noexcept { return sessions_.size(); }
  int min_sentence_chars() const noexcept { return min_sentence_chars_; }
  const std::shared_ptr<events::EventEmitter>& events() const noexcept { return events_; }

 private:
  void evict_one();

  std::shared_ptr<agent::AgentRuntimeInterface> agents_;
  std::shared_ptr<events::EventEmitter> events_;
  int min_sentence_chars_;
  std::size_t max_sessions_;
  // Most recently used first.
  std::list<std::shared_ptr<VoiceSession>> recency_;
  host::TextHashMap<std::list<std::shared_ptr<VoiceSession>>::iterator> sessions_;
};

}  // namespace korvel::runtime::voice
