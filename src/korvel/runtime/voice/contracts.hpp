// The vocabulary of a spoken turn: the request a host hands to the voice runtime, the items of
// the ordered stream a turn produces, and the two enumerations that classify those items.
//
//   VoiceTurnRequest request{.audio = wav, .language = "en"};
//   VoiceChunk chunk{.kind = VoiceChunkKind::STATE, .state = VoiceTurnState::THINKING};
//   host::to_string(VoiceTurnState::THINKING);   // "thinking"
#pragma once

#include <boost/describe/enum.hpp>
#include <optional>
#include <string>

#include "korvel/host/enum.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::voice {

// A turn's progress; IDLE is a new session's state and never reported by a turn.
enum class VoiceTurnState { IDLE, TRANSCRIBING, THINKING, SPEAKING, FINISHED, CANCELLED, ERROR };
BOOST_DESCRIBE_ENUM(VoiceTurnState, IDLE, TRANSCRIBING, THINKING, SPEAKING, FINISHED, CANCELLED,
                    ERROR)

// What one stream item carries.
enum class VoiceChunkKind { STATE, TRANSCRIPT, AGENT_DELTA, TOOL_CALL, AUDIO };
BOOST_DESCRIBE_ENUM(VoiceChunkKind, STATE, TRANSCRIPT, AGENT_DELTA, TOOL_CALL, AUDIO)

struct VoiceTurnRequest {
  // The recorded utterance, encoded as `media_type` says.
  std::string audio{};
  std::string media_type = "audio/wav";
  // The agent loop that answers.
  std::string agent_name = "chat";
  // None: the conversation "default". A session imposes its own.
  std::optional<std::string> conversation_id{};
  // A language hint for speech to text.
  std::optional<std::string> language{};
  // The voice to speak the answer with.
  std::optional<std::string> voice{};
  // Whether the answer is spoken (only when the turn has a text-to-speech provider).
  bool synthesize = true;
  // Handed on to the agent request.
  std::optional<Value> metadata{};

  bool operator==(const VoiceTurnRequest&) const = default;
};

// One stream item; which fields are set depends on `kind`: STATE `state` (closing states also
// `finish_reason`, ERROR also `text`), TRANSCRIPT `text` and `metadata`, AGENT_DELTA `text`,
// TOOL_CALL `tool_call`, AUDIO `text`, `audio` and `media_type`.
struct VoiceChunk {
  VoiceChunkKind kind = VoiceChunkKind::STATE;
  std::string text{};
  std::optional<std::string> audio{};
  std::optional<std::string> media_type{};
  std::optional<VoiceTurnState> state{};
  std::optional<Value> tool_call{};
  std::optional<std::string> finish_reason{};
  std::optional<Value> metadata{};

  bool operator==(const VoiceChunk&) const = default;
};

}  // namespace korvel::runtime::voice
