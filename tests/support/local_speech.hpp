// Real speech engines on this machine, for the speech and voice tests: espeak-ng speaks, and
// pocketsphinx (the en-us model) listens under a grammar the test gives. Both implement the
// library's provider interfaces, so a test can use them directly or behind the speech peer.
//
//   auto speaker = std::make_shared<EspeakTextToSpeech>();
//   auto listener = std::make_shared<PocketsphinxSpeechToText>(
//       "#JSGF V1.0;\ngrammar radio;\npublic <command> = turn (on | off) the radio;\n");
//   SpeechAudio said = co_await speaker->synthesize("turn on the radio");
//   TranscriptionResult heard = co_await listener->transcribe(said.data);  // "turn on the radio"
//
// The recogniser mishears synthetic speech under its general model; a grammar of the few
// sentences a test says makes it read them back. espeak-ng's audio for one text varies a little
// from call to call (state it keeps between utterances), and under that variation pocketsphinx
// now and then hears nothing in some sentences: tests say sentences checked to be read back
// every time ("turn on the radio", "the radio is on now", "the lights are on", "enjoy the
// music").
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/speech/base.hpp"
#include "peers/speech_peer.hpp"

struct ps_decoder_s;
struct cmd_ln_s;

namespace korvel::test_support::local_speech {

// Mono 16-bit samples at `sample_rate` per second.
struct Pcm {
  int sample_rate = 0;
  std::vector<std::int16_t> samples{};

  double seconds() const { return sample_rate > 0 ? double(samples.size()) / sample_rate : 0.0; }
};

// A RIFF WAVE file of `audio` (PCM, mono, 16 bits).
std::string to_wav(const Pcm& audio);
// The samples of a mono 16-bit PCM WAVE file; ValueError for anything else.
Pcm from_wav(std::string_view wav);

// `text` spoken by espeak-ng in `voice` (22.05 kHz). The engine is one per process and not
// thread-safe: calls take turns. ValueError for a voice espeak-ng does not know.
Pcm speak(const std::string& text, const std::string& voice = "en");

// A pocketsphinx decoder restricted to a JSGF grammar. One utterance at a time (calls take
// turns); any sample rate, resampled to the model's 16 kHz.
class Recogniser {
 public:
  explicit Recogniser(const std::string& grammar);
  ~Recogniser();
  Recogniser(const Recogniser&) = delete;
  Recogniser& operator=(const Recogniser&) = delete;

  // The words heard, "" for none.
  std::string hear(const Pcm& audio);

 private:
  std::mutex mutex_;
  cmd_ln_s* config_ = nullptr;
  ps_decoder_s* decoder_ = nullptr;
};

// espeak-ng behind the text-to-speech interface: WAV audio, the voice "en" unless one is asked.
class EspeakTextToSpeech : public speech::TextToSpeechProvider {
 protected:
  async::Task<speech::SpeechAudio> do_synthesize(std::string text,
                                                 speech::SynthesizeOptions options) override;
};

// pocketsphinx behind the speech-to-text interface: WAV recordings only (ValueError for another
// media type); the language is the hint, or "en"; the duration is the recording's.
class PocketsphinxSpeechToText : public speech::SpeechToTextProvider {
 public:
  explicit PocketsphinxSpeechToText(const std::string& grammar)
      : recogniser_(std::make_shared<Recogniser>(grammar)) {}

 protected:
  async::Task<speech::TranscriptionResult> do_transcribe(
      std::string audio, speech::TranscribeOptions options) override;

 private:
  std::shared_ptr<Recogniser> recogniser_;
};

// The speech peer's engines: `recogniser` hears uploads, espeak-ng speaks.
peers::SpeechEngines peer_engines(std::shared_ptr<Recogniser> recogniser);

}  // namespace korvel::test_support::local_speech
