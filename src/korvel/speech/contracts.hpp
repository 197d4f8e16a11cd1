// The records speech providers return: what was heard in one recording, and the audio made for
// one text.
//
//   TranscriptionResult heard{.text = "turn on the radio", .language = "en"};
//   SpeechAudio audio{.data = wav_bytes, .media_type = "audio/wav", .voice = "alloy"};
#pragma once

#include <optional>
#include <string>

#include "korvel/host/value.hpp"

namespace korvel::speech {

// The text recognised in one recording.
struct TranscriptionResult {
  std::string text{};
  // The recording's language, when the provider reports one.
  std::optional<std::string> language{};
  // The recording's length in seconds, when the provider reports it.
  std::optional<double> duration_seconds{};
  // The provider's decoded reply, for callers that need provider-specific data.
  std::optional<Value> raw{};

  bool operator==(const TranscriptionResult&) const = default;
};

// The audio produced for one text: one complete audio file in the format `media_type` names.
struct SpeechAudio {
  std::string data{};
  std::string media_type = "audio/mpeg";
  // The voice that was used.
  std::optional<std::string> voice{};
  // Provider-specific extra data.
  std::optional<Value> raw{};

  bool operator==(const SpeechAudio&) const = default;
};

}  // namespace korvel::speech
