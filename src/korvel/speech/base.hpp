// The two speech provider interfaces: speech to text and text to speech. Hosts implement them
// for their own engines; the HTTP adapters in openai.hpp implement them against a vendor.
//
//   class MyRecogniser : public SpeechToTextProvider {
//    protected:
//     async::Task<TranscriptionResult> do_transcribe(std::string audio,
//                                                   TranscribeOptions options) override;
//   };
//   TranscriptionResult heard = co_await recogniser.transcribe(wav, {.language = "en"});
//
// Both operations run on the loop; an implementation that blocks must move that work off the
// loop thread. Errors of an implementation reach the caller unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/extra_options.hpp"
#include "korvel/speech/contracts.hpp"

namespace korvel::speech {

struct TranscribeSignature {
  static constexpr std::string_view callee = "SpeechToTextProvider.transcribe";
  static std::vector<std::string_view> parameters() { return {"audio", "media_type", "language"}; }
};

struct SynthesizeSignature {
  static constexpr std::string_view callee = "TextToSpeechProvider.synthesize";
  static std::vector<std::string_view> parameters() { return {"text", "voice"}; }
};

struct TranscribeOptions {
  // The media type of the recording.
  std::string media_type = "audio/wav";
  // A language hint; none gives no hint.
  std::optional<std::string> language{};
  // Provider-specific settings for this one call, passed on unchanged.
  host::ExtraOptions<TranscribeSignature> extra{};
};

struct SynthesizeOptions {
  // The provider's name for a voice; none uses the provider's configured default.
  std::optional<std::string> voice{};
  // Provider-specific settings for this one call, passed on unchanged.
  host::ExtraOptions<SynthesizeSignature> extra{};
};

// Turns one recording into text.
class SpeechToTextProvider {
 public:
  virtual ~SpeechToTextProvider() = default;

  // What `audio` (one complete recording, encoded as `options.media_type` says) holds.
  async::Task<TranscriptionResult> transcribe(std::string audio, TranscribeOptions options = {});

 protected:
  virtual async::Task<TranscriptionResult> do_transcribe(std::string audio,
                                                         TranscribeOptions options) = 0;
};

// Turns one text into audio.
class TextToSpeechProvider {
 public:
  virtual ~TextToSpeechProvider() = default;

  // `text` spoken, as one complete audio file.
  async::Task<SpeechAudio> synthesize(std::string text, SynthesizeOptions options = {});

 protected:
  virtual async::Task<SpeechAudio> do_synthesize(std::string text, SynthesizeOptions options) = 0;
};

}  // namespace korvel::speech
