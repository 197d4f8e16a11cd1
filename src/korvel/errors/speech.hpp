// The coded error of speech providers; a `ProviderError`, so a provider handler catches it.
//
//   throw korvel::errors::SpeechProviderNotFoundError("beta", /*kind=*/"tts");
//   // "Speech TTS provider 'beta' not found", details {"provider": "beta", "kind": "tts"}
#pragma once

#include <string_view>

#include "korvel/errors/provider.hpp"

namespace korvel::errors {

// No speech provider of `kind` ("stt" or "tts") is registered under `provider`. The message
// shows the kind in upper case, `details` keep it as passed. Code "SPEECH_PROVIDER_NOT_FOUND",
// details {"provider", "kind"}.
class SpeechProviderNotFoundError : public ProviderError {
 public:
  SpeechProviderNotFoundError(std::string_view provider, std::string_view kind);
  std::string_view class_name() const noexcept override { return "SpeechProviderNotFoundError"; }
};

}  // namespace korvel::errors
