// Small agents and speech providers of the tests' own, for orderings no peer can script, and a
// recorder of voice events.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/event.hpp"
#include "korvel/async/generator.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/runtime/voice/voice.hpp"
#include "korvel/speech/base.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::runtime::voice::test {

using agent::AgentChunk;
using agent::AgentRequest;

// Streams its chunks, then raises `error` when set (or `failure`, of any type, or with
// `stop_own_worker` the CancelledError of a worker it stops); `pause_ms` between chunks.
class ScriptedAgents : public agent::AgentRuntimeInterface {
 public:
  std::vector<AgentChunk> chunks;
  std::optional<std::string> error{};
  std::exception_ptr failure{};
  bool stop_own_worker = false;
  double pause_ms = 0;
  std::vector<AgentRequest> requests{};
  std::shared_ptr<int> open_streams = std::make_shared<int>(0);

  async::Task<agent::AgentResult> execute(AgentRequest) override {
    throw NotImplementedError("streaming only");
  }
  async::Generator<AgentChunk> stream(AgentRequest request) override {
    requests.push_back(request);
    return play(chunks, error, failure, stop_own_worker, pause_ms, open_streams);
  }
  std::shared_ptr<agent::AgentLoop> get(const std::string&) const override { return nullptr; }
  std::vector<std::shared_ptr<agent::AgentLoop>> all(
      const std::optional<std::string>&) const override {
    return {};
  }
  async::Task<bool> health_check() override { co_return true; }

 private:
  struct Open {
    std::shared_ptr<int> count;
    explicit Open(std::shared_ptr<int> c) : count(std::move(c)) { ++*count; }
    ~Open() { --*count; }
  };
  static async::Generator<AgentChunk> play(std::vector<AgentChunk> chunks,
                                           std::optional<std::string> error,
                                           std::exception_ptr failure, bool stop_own_worker,
                                           double pause_ms, std::shared_ptr<int> open) {
    Open guard(open);
    for (AgentChunk& chunk : chunks) {
      if (pause_ms > 0) co_await async::sleep(pause_ms);
      co_yield chunk;
    }
    if (error) throw RuntimeError(*error);
    if (failure) std::rethrow_exception(failure);
    if (stop_own_worker) co_await test_support::stop_own_worker();
  }
};

// Recognises `text`; raises ValueError(`error`) when set, or `failure` (of any type); waits on
// `gate` when set.
class FixedRecogniser : public speech::SpeechToTextProvider {
 public:
  std::string text;
  std::optional<std::string> language{};
  std::optional<std::string> error{};
  std::exception_ptr failure{};
  std::shared_ptr<async::Event> gate{};
  int calls = 0;
  explicit FixedRecogniser(std::string t) : text(std::move(t)) {}

 protected:
  async::Task<speech::TranscriptionResult> do_transcribe(std::string,
                                                         speech::TranscribeOptions) override {
    ++calls;
    if (error) throw ValueError(*error);
    if (failure) std::rethrow_exception(failure);
    if (gate) co_await gate->wait();
    co_return speech::TranscriptionResult{.text = text, .language = language};
  }
};

// Speaks "<text>" as the bytes "audio:<text>"; fails on call number `fail_on` (1-based), with
// `failure` when set; waits on `gate` when set.
class EchoSpeaker : public speech::TextToSpeechProvider {
 public:
  std::vector<std::optional<std::string>> voices{};
  std::optional<int> fail_on{};
  std::exception_ptr failure{};
  std::shared_ptr<async::Event> gate{};
  std::shared_ptr<async::Event> entered = std::make_shared<async::Event>();

 protected:
  async::Task<speech::SpeechAudio> do_synthesize(std::string text,
                                                 speech::SynthesizeOptions options) override {
    voices.push_back(options.voice);
    entered->set();
    if (fail_on && static_cast<int>(voices.size()) == *fail_on) {
      if (failure) std::rethrow_exception(failure);
      throw RuntimeError("tts broke");
    }
    if (gate) co_await gate->wait();
    co_return speech::SpeechAudio{.data = "audio:" + text, .media_type = "audio/wav"};
  }
};

// Every "voice.*" event in order, as (name, data).
struct EventLog {
  std::shared_ptr<events::EventEmitter> bus = std::make_shared<events::EventEmitter>();
  std::shared_ptr<std::vector<std::pair<std::string, Value>>> seen =
      std::make_shared<std::vector<std::pair<std::string, Value>>>();
  EventLog() {
    for (const char* name :
         {"voice.turn.started", "voice.transcription.completed", "voice.transcription.failed",
          "voice.turn.completed", "voice.turn.failed", "voice.turn.cancelled",
          "voice.synthesis.completed"}) {
      auto log = seen;
      bus->on(name, events::make_handler([log](events::Event& event) {
                log->emplace_back(event.name, event.data);
              }));
    }
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, data] : *seen) out.push_back(name);
    return out;
  }
};

// A chunk in short text form: "state:thinking", "transcript:hi", "delta:Hi", "tool", "audio:..."
inline std::string brief(const VoiceChunk& chunk) {
  switch (chunk.kind) {
    case VoiceChunkKind::STATE:
      return "state:" + (chunk.state ? host::to_string(*chunk.state) : std::string("none")) +
             (chunk.finish_reason ? "/" + *chunk.finish_reason : "") +
             (chunk.text.empty() ? "" : "/" + chunk.text);
    case VoiceChunkKind::TRANSCRIPT:
      return "transcript:" + chunk.text;
    case VoiceChunkKind::AGENT_DELTA:
      return "delta:" + chunk.text;
    case VoiceChunkKind::TOOL_CALL:
      return "tool";
    case VoiceChunkKind::AUDIO:
      return "audio:" + chunk.text;
  }
  return "?";
}

inline async::Task<std::vector<std::string>> read_all(async::Generator<VoiceChunk> chunks) {
  std::vector<std::string> out;
  while (std::optional<VoiceChunk> chunk = co_await chunks.next()) out.push_back(brief(*chunk));
  co_return out;
}

}  // namespace korvel::runtime::voice::test
