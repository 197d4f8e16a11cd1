#include "korvel/speech/base.hpp"

#include <utility>

namespace korvel::speech {

async::Task<TranscriptionResult> SpeechToTextProvider::transcribe(std::string audio,
                                                                  TranscribeOptions options) {
  return do_transcribe(std::move(audio), std::move(options));
}

async::Task<SpeechAudio> TextToSpeechProvider::synthesize(std::string text,
                                                          SynthesizeOptions options) {
  return do_synthesize(std::move(text), std::move(options));
}

}  // namespace korvel::speech
