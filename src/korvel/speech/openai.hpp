// Speech providers over a speech vendor's HTTP API: transcription as a multipart upload to
// "/audio/transcriptions", speech as a JSON request to "/audio/speech", bearer authorization.
//
//   auto stt = OpenAISpeechToText::from_options({{"api_key", key}});
//   TranscriptionResult heard = co_await stt->transcribe(wav, {.language = "en"});
//   auto tts = OpenAITextToSpeech::from_options({{"api_key", key}, {"response_format", "wav"}});
//   SpeechAudio audio = co_await tts->synthesize("Hello.");
//
// Option maps (the factory passes its options here): `api_key` (required), `model`, `base_url`
// (none or "" gives DEFAULT_BASE_URL; trailing slashes are dropped), `timeout` (seconds, the whole
// exchange), `max_retries` (429 and 5xx answers are retried with waits of 1, 2, 4, 8, 8...
// `retry_unit_ms`), `max_response_bytes` (replies beyond it fail); speech also `voice` and
// `response_format`. Any other key is a TypeError. The key goes to whatever `base_url` names and
// appears in no log and no error. Requests run on the loop; cancelling the caller stops the
// transfer and the waits. A failing status raises HttpStatusError; transport failures pass
// unchanged and are not retried.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/value.hpp"
#include "korvel/speech/base.hpp"

namespace korvel::speech {

struct OpenAISpeechSettings {
  std::string api_key{};
  std::string base_url{};
  double timeout = 60.0;
  int max_retries = 3;
  std::size_t max_response_bytes = 64 * 1024 * 1024;
  double retry_unit_ms = 1000.0;
};

// What both adapters share: the endpoint settings and the POST with retries.
class OpenAISpeechBase {
 public:
  const OpenAISpeechSettings& settings() const noexcept { return settings_; }

 protected:
  explicit OpenAISpeechBase(OpenAISpeechSettings settings);
  // The whole body of a 2xx answer to a POST of `body` to base URL + `path`.
  async::Task<std::string> post(std::string path, std::string body, std::string content_type) const;

 private:
  OpenAISpeechSettings settings_;
};

class OpenAISpeechToText : public OpenAISpeechBase, public SpeechToTextProvider {
 public:
  // Raises TypeError for a missing `api_key`, an unknown key or a value of the wrong kind.
  explicit OpenAISpeechToText(const Value& options);
  static std::shared_ptr<SpeechToTextProvider> from_options(const Value& options);

  const std::string& model() const noexcept { return model_; }

 protected:
  async::Task<TranscriptionResult> do_transcribe(std::string audio,
                                                 TranscribeOptions options) override;

 private:
  std::string model_ = "whisper-1";
};

class OpenAITextToSpeech : public OpenAISpeechBase, public TextToSpeechProvider {
 public:
  // Raises TypeError for a missing `api_key`, an unknown key or a value of the wrong kind.
  explicit OpenAITextToSpeech(const Value& options);
  static std::shared_ptr<TextToSpeechProvider> from_options(const Value& options);

  const std::string& model() const noexcept { return model_; }
  const std::string& voice() const noexcept { return voice_; }
  const std::string& response_format() const noexcept { return response_format_; }

 protected:
  async::Task<SpeechAudio> do_synthesize(std::string text, SynthesizeOptions options) override;

 private:
  std::string model_ = "tts-1";
  std::string voice_ = "alloy";
  std::string response_format_ = "mp3";
};

}  // namespace korvel::speech
