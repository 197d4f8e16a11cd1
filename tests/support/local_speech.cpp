#include "support/local_speech.hpp"

#include <espeak-ng/speak_lib.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>

#include <cstring>
#include <utility>

#include "korvel/async/to_thread.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::test_support::local_speech {
namespace {

constexpr const char* MODEL_DIR = "/usr/share/pocketsphinx/model/en-us";
constexpr int MODEL_RATE = 16000;

void put_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t get_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Linear interpolation: enough for a recogniser's front end.
std::vector<std::int16_t> resample(const Pcm& audio, int rate) {
  if (audio.sample_rate == rate || audio.samples.empty()) return audio.samples;
  const double step = double(audio.sample_rate) / rate;
  const auto count = static_cast<std::size_t>(double(audio.samples.size()) / step);
  std::vector<std::int16_t> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double position = double(i) * step;
    const auto left = static_cast<std::size_t>(position);
    const double a = audio.samples[left];
    const double b = left + 1 < audio.samples.size() ? audio.samples[left + 1] : a;
    out.push_back(static_cast<std::int16_t>(a + (b - a) * (position - double(left))));
  }
  return out;
}

// espeak-ng keeps one engine per process, with its voice and callback as global state.
struct Espeak {
  std::mutex mutex;
  int sample_rate = 0;
  std::vector<std::int16_t>* sink = nullptr;

  static Espeak& instance() {
    static Espeak engine;
    return engine;
  }

 private:
  Espeak() {
    sample_rate =
        espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (sample_rate <= 0) throw RuntimeError("espeak-ng did not start");
    espeak_SetSynthCallback([](short* wav, int count, espeak_EVENT*) {
      Espeak& self = instance();
      if (wav != nullptr && count > 0 && self.sink != nullptr) {
        self.sink->insert(self.sink->end(), wav, wav + count);
      }
      return 0;
    });
  }
};

}  // namespace

std::string to_wav(const Pcm& audio) {
  const auto data_bytes = static_cast<std::uint32_t>(audio.samples.size() * 2);
  std::string out = "RIFF";
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, static_cast<std::uint32_t>(audio.sample_rate));
  put_u32(out, static_cast<std::uint32_t>(audio.sample_rate) * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  for (std::int16_t sample : audio.samples) put_u16(out, static_cast<std::uint16_t>(sample));
  return out;
}

Pcm from_wav(std::string_view wav) {
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") {
    throw ValueError("not a WAVE file");
  }
  Pcm audio;
  bool format_seen = false;
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::string_view id = wav.substr(at, 4);
    const std::size_t size = get_u32(wav, at + 4);
    const std::size_t body = at + 8;
    if (size > wav.size() - body) throw ValueError("a WAVE chunk runs past the end");
    if (id == "fmt ") {
      if (size < 16 || get_u16(wav, body) != 1 || get_u16(wav, body + 2) != 1 ||
          get_u16(wav, body + 14) != 16) {
        throw ValueError("only mono 16-bit PCM is read");
      }
      audio.sample_rate = static_cast<int>(get_u32(wav, body + 4));
      format_seen = true;
    } else if (id == "data") {
      if (!format_seen) throw ValueError("WAVE data before its format");
      for (std::size_t i = body; i + 1 < body + size; i += 2) {
        audio.samples.push_back(static_cast<std::int16_t>(get_u16(wav, i)));
      }
      return audio;
    }
    at = body + size + (size % 2);
  }
  throw ValueError("a WAVE file without data");
}

Pcm speak(const std::string& text, const std::string& voice) {
  Espeak& engine = Espeak::instance();
  std::lock_guard<std::mutex> lock(engine.mutex);
  if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
    throw ValueError("espeak-ng has no voice '" + voice + "'");
  }
  Pcm audio{.sample_rate = engine.sample_rate};
  engine.sink = &audio.samples;
  const espeak_ERROR status = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_UTF8, nullptr, nullptr);
  espeak_Synchronize();
  engine.sink = nullptr;
  if (status != EE_OK) throw RuntimeError("espeak-ng could not speak");
  return audio;
}

Recogniser::Recogniser(const std::string& grammar) {
  err_set_logfp(nullptr);
  const std::string hmm = std::string(MODEL_DIR) + "/en-us";
  const std::string dict = std::string(MODEL_DIR) + "/cmudict-en-us.dict";
  config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(),
                        "-logfn", "/dev/null", nullptr);
  if (config_ == nullptr) throw RuntimeError("pocketsphinx refused its settings");
  decoder_ = ps_init(config_);
  if (decoder_ == nullptr) {
    cmd_ln_free_r(config_);
    throw RuntimeError("pocketsphinx did not load the en-us model");
  }
  // What ps_set_jsgf_string does, without its leak of the parsed grammar: the decoder keeps its
  // own reference to the state graph.
  jsgf_t* parsed = jsgf_parse_string(grammar.c_str(), nullptr);
  jsgf_rule_t* rule = parsed == nullptr ? nullptr : jsgf_get_public_rule(parsed);
  fsg_model_t* graph = rule == nullptr ? nullptr
                                       : jsgf_build_fsg(parsed, rule, ps_get_logmath(decoder_),
                                                        cmd_ln_float32_r(config_, "-lw"));
  const bool usable = graph != nullptr && ps_set_fsg(decoder_, "test", graph) == 0 &&
                      ps_set_search(decoder_, "test") == 0;
  if (graph != nullptr) fsg_model_free(graph);
  if (parsed != nullptr) jsgf_grammar_free(parsed);
  if (!usable) {
    ps_free(decoder_);
    cmd_ln_free_r(config_);
    throw ValueError("pocketsphinx refused the grammar");
  }
}

Recogniser::~Recogniser() {
  ps_free(decoder_);
  cmd_ln_free_r(config_);
}

std::string Recogniser::hear(const Pcm& audio) {
  const std::vector<std::int16_t> samples = resample(audio, MODEL_RATE);
  std::lock_guard<std::mutex> lock(mutex_);
  if (ps_start_utt(decoder_) != 0) throw RuntimeError("pocketsphinx could not start listening");
  ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
  ps_end_utt(decoder_);
  std::int32_t score = 0;
  const char* words = ps_get_hyp(decoder_, &score);
  return words == nullptr ? "" : words;
}

async::Task<speech::SpeechAudio> EspeakTextToSpeech::do_synthesize(
    std::string text, speech::SynthesizeOptions options) {
  std::string voice = options.voice.value_or("en");
  std::string wav = co_await async::to_thread([text, voice] { return to_wav(speak(text, voice)); });
  co_return speech::SpeechAudio{.data = std::move(wav), .media_type = "audio/wav", .voice = voice};
}

async::Task<speech::TranscriptionResult> PocketsphinxSpeechToText::do_transcribe(
    std::string audio, speech::TranscribeOptions options) {
  if (options.media_type != "audio/wav") {
    throw ValueError("only audio/wav is read, got " + options.media_type);
  }
  peers::HeardSpeech heard =
      co_await async::to_thread([recogniser = recogniser_, audio = std::move(audio)] {
        const Pcm pcm = from_wav(audio);
        return peers::HeardSpeech{.text = recogniser->hear(pcm), .duration_seconds = pcm.seconds()};
      });
  co_return speech::TranscriptionResult{.text = std::move(heard.text),
                                        .language = options.language.value_or("en"),
                                        .duration_seconds = heard.duration_seconds};
}

peers::SpeechEngines peer_engines(std::shared_ptr<Recogniser> recogniser) {
  return {
      .transcribe =
          [recogniser](const std::string& audio, const std::string& media_type) {
            if (media_type != "audio/wav") throw ValueError("not audio/wav: " + media_type);
            const Pcm pcm = from_wav(audio);
            return peers::HeardSpeech{.text = recogniser->hear(pcm),
                                      .duration_seconds = pcm.seconds()};
          },
      // The vendor's voice names mean nothing to espeak-ng: its own English voice speaks.
      .speak = [](const std::string& input, const std::string&) { return to_wav(speak(input)); }};
}

}  // namespace korvel::test_support::local_speech
