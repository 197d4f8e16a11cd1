// Voice and speech costs.
//
// BM_SentenceChunkerPush cuts a 4 KB answer arriving in 8-character deltas (bytes per second);
// BM_SentenceChunkerNoBoundary/N pushes N characters without a boundary in 16-character deltas
// and flushes (linear in N). BM_EnergyVAD/320 judges one 20 ms frame at 16 kHz.
// BM_VoiceTurnOverhead runs one whole turn with instant in-process providers: 50 agent deltas,
// 63 chunks. BM_SynthesizeLoopback (a fixed 32 KB reply) and BM_TranscribeLoopback/N (an N-byte
// upload) go through the HTTP adapters to a loopback peer; BM_BarePostLoopback/N posts the same
// bytes through HttpClient alone to the same peer, the floor they are held to.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/runtime/voice/voice.hpp"
#include "korvel/speech/openai.hpp"
#include "korvel/speech/vad.hpp"
#include "peers/speech_peer.hpp"

namespace {

namespace ka = korvel::async;
namespace kv = korvel::runtime::voice;
namespace ks = korvel::speech;
namespace agent = korvel::runtime::agent;

std::string answer_text(std::size_t bytes) {
  const std::string sentence = "The radio is playing some quiet jazz now. ";
  std::string text;
  while (text.size() < bytes) text += sentence;
  text.resize(bytes);
  return text;
}

void BM_SentenceChunkerPush(benchmark::State& state) {
  const std::string text = answer_text(4096);
  std::vector<std::string> deltas;
  for (std::size_t at = 0; at < text.size(); at += 8) deltas.push_back(text.substr(at, 8));
  for (auto _ : state) {
    kv::SentenceChunker chunker;
    std::size_t pieces = 0;
    for (const std::string& delta : deltas) pieces += chunker.push(delta).size();
    benchmark::DoNotOptimize(pieces);
    benchmark::DoNotOptimize(chunker.flush());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SentenceChunkerPush);

void BM_SentenceChunkerNoBoundary(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    kv::SentenceChunker chunker;
    for (std::size_t at = 0; at < text.size(); at += 16) chunker.push(text.substr(at, 16));
    benchmark::DoNotOptimize(chunker.flush());
  }
}
BENCHMARK(BM_SentenceChunkerNoBoundary)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16384)
    ->Unit(benchmark::kMicrosecond);

void BM_EnergyVAD(benchmark::State& state) {
  std::string frame;
  for (int i = 0; i < state.range(0); ++i) {
    const auto sample = static_cast<std::uint16_t>((i * 7919) % 20000 - 10000);
    frame.push_back(static_cast<char>(sample & 0xFF));
    frame.push_back(static_cast<char>(sample >> 8));
  }
  ks::EnergyVAD vad;
  for (auto _ : state) benchmark::DoNotOptimize(vad.is_speech(frame));
}
BENCHMARK(BM_EnergyVAD)->Arg(320);

class InstantAgents : public agent::AgentRuntimeInterface {
 public:
  std::vector<agent::AgentChunk> chunks;
  ka::Task<agent::AgentResult> execute(agent::AgentRequest) override {
    throw std::logic_error("no");
  }
  ka::Generator<agent::AgentChunk> stream(agent::AgentRequest) override { return play(chunks); }
  std::shared_ptr<agent::AgentLoop> get(const std::string&) const override { return nullptr; }
  std::vector<std::shared_ptr<agent::AgentLoop>> all(
      const std::optional<std::string>&) const override {
    return {};
  }
  ka::Task<bool> health_check() override { co_return true; }

 private:
  static ka::Generator<agent::AgentChunk> play(std::vector<agent::AgentChunk> chunks) {
    for (agent::AgentChunk& chunk : chunks) co_yield chunk;
  }
};

class InstantRecogniser : public ks::SpeechToTextProvider {
 protected:
  ka::Task<ks::TranscriptionResult> do_transcribe(std::string, ks::TranscribeOptions) override {
    co_return ks::TranscriptionResult{.text = "turn on the radio"};
  }
};

class InstantSpeaker : public ks::TextToSpeechProvider {
 protected:
  ka::Task<ks::SpeechAudio> do_synthesize(std::string text, ks::SynthesizeOptions) override {
    co_return ks::SpeechAudio{.data = std::move(text), .media_type = "audio/wav"};
  }
};

ka::Task<void> turns(benchmark::State& state, kv::VoiceRuntime& voice,
                     std::shared_ptr<ks::SpeechToTextProvider> stt,
                     std::shared_ptr<ks::TextToSpeechProvider> tts) {
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto stream = voice.turn({.audio = "wav"}, {.stt = stt, .tts = tts});
    while (auto chunk = co_await stream.next()) ++chunks;
  }
  state.counters["chunks"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
}

void BM_VoiceTurnOverhead(benchmark::State& state) {
  auto agents = std::make_shared<InstantAgents>();
  // 50 deltas of 6 characters whose text completes 8 pieces (the 8th from the flush).
  const std::string text =
      "Fine. The radio is on in the kitchen. It plays jazz for you now. Volume is "
      "set to four. Anything else? Lights are dimmed. Doors are locked tight. Goodnight to "
      "you all. Sleep well tonight my friend. ";
  for (std::size_t at = 0, n = 0; n < 50; at += 6, ++n) {
    agents->chunks.push_back({.delta = at < text.size() ? text.substr(at, 6) : std::string("x")});
  }
  kv::VoiceRuntime voice(agents);
  ka::run(turns(state, voice, std::make_shared<InstantRecogniser>(),
                std::make_shared<InstantSpeaker>()));
}
BENCHMARK(BM_VoiceTurnOverhead)->Unit(benchmark::kMicrosecond);

ka::Task<void> synthesize_loop(benchmark::State& state,
                               std::shared_ptr<ks::TextToSpeechProvider> tts) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes += (co_await tts->synthesize("Hello there.")).data.size();
  benchmark::DoNotOptimize(bytes);
}

ka::Task<void> transcribe_loop(benchmark::State& state,
                               std::shared_ptr<ks::SpeechToTextProvider> stt, std::string audio) {
  std::size_t chars = 0;
  for (auto _ : state) chars += (co_await stt->transcribe(audio)).text.size();
  benchmark::DoNotOptimize(chars);
}

ka::Task<void> bare_post_loop(benchmark::State& state, std::string url, std::string body) {
  korvel::infrastructure::http::HttpClient client;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes += (co_await client.request(
                  {.method = "POST",
                   .url = url,
                   .headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}},
                   .body = body}))
                 .body.size();
  }
  benchmark::DoNotOptimize(bytes);
}

void BM_SynthesizeLoopback(benchmark::State& state) {
  korvel::test_support::peers::SpeechPeer peer("k");
  peer.forget_requests();
  peer.answer_always({.content_type = "audio/mpeg", .body = std::string(32 * 1024, 'a')});
  auto tts =
      ks::OpenAITextToSpeech::from_options({{"api_key", "k"}, {"base_url", peer.base_url()}});
  ka::run(synthesize_loop(state, tts));
}
BENCHMARK(BM_SynthesizeLoopback)->Unit(benchmark::kMicrosecond);

void BM_BareSpeechPostLoopback(benchmark::State& state) {
  korvel::test_support::peers::SpeechPeer peer("k");
  peer.forget_requests();
  peer.answer_always({.content_type = "audio/mpeg", .body = std::string(32 * 1024, 'a')});
  ka::run(bare_post_loop(
      state, peer.base_url() + "/audio/speech",
      R"({"model": "tts-1", "input": "Hello there.", "voice": "alloy", "response_format": "mp3"})"));
}
BENCHMARK(BM_BareSpeechPostLoopback)->Unit(benchmark::kMicrosecond);

void BM_TranscribeLoopback(benchmark::State& state) {
  korvel::test_support::peers::SpeechPeer peer("k");
  peer.forget_requests();
  peer.answer_always({.body = R"({"text": "turn on the radio"})"});
  auto stt =
      ks::OpenAISpeechToText::from_options({{"api_key", "k"}, {"base_url", peer.base_url()}});
  ka::run(transcribe_loop(state, stt, std::string(static_cast<std::size_t>(state.range(0)), 'w')));
}
BENCHMARK(BM_TranscribeLoopback)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The same upload size as one JSON body: the peer's speech path takes it without a multipart parse.
void BM_BarePostLoopback(benchmark::State& state) {
  korvel::test_support::peers::SpeechPeer peer("k");
  peer.forget_requests();
  peer.answer_always({.body = R"({"text": "turn on the radio"})"});
  std::string body = R"({"model": "m", "input": ")" +
                     std::string(static_cast<std::size_t>(state.range(0)), 'w') +
                     R"(", "voice": "v"})";
  ka::run(bare_post_loop(state, peer.base_url() + "/audio/speech", std::move(body)));
}
BENCHMARK(BM_BarePostLoopback)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
