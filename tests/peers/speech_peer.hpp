// A loopback peer speaking the speech vendor's protocol: POST <origin>/v1/audio/transcriptions
// (multipart/form-data: text parts, then one "file" part with a file name and a Content-Type) and
// POST <origin>/v1/audio/speech (a JSON object with "model", "input", "voice"), both with
// "Authorization: Bearer <key>". Requests the vendor would refuse get its 400/401/404 answers;
// everything else gets the scripted replies, or, once the script is used up, the answers of the
// engines the peer was given (text heard in the upload; WAV speech); arrival times are kept.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "peers/loopback_peer.hpp"

namespace korvel::test_support::peers {

// What an upload held: the words and the recording's length.
struct HeardSpeech {
  std::string text{};
  double duration_seconds = 0.0;
};

// Engines that answer unscripted requests; they may be called from several server threads.
struct SpeechEngines {
  // The words in an uploaded recording (its bytes and media type).
  std::function<HeardSpeech(const std::string& audio, const std::string& media_type)> transcribe{};
  // `input` spoken in `voice`, as WAV bytes.
  std::function<std::string(const std::string& input, const std::string& voice)> speak{};
};

class SpeechPeer : public LoopbackPeer {
 public:
  explicit SpeechPeer(std::string api_key, SpeechEngines engines = {})
      : api_key_(std::move(api_key)), engines_(std::move(engines)) {}

  std::string base_url() const { return origin() + "/v1"; }

  // When each request arrived, on the steady clock.
  std::vector<std::chrono::steady_clock::time_point> arrivals() const {
    std::lock_guard<std::mutex> lock(arrival_mutex_);
    return arrivals_;
  }

 protected:
  std::optional<ScriptedReply> refuse(const RecordedRequest& request) const override {
    {
      std::lock_guard<std::mutex> lock(arrival_mutex_);
      arrivals_.push_back(std::chrono::steady_clock::now());
    }
    const bool transcription = request.path == "/v1/audio/transcriptions";
    const bool speech = request.path == "/v1/audio/speech";
    if (!transcription && !speech)
      return error_reply(404, R"({"error": {"message": "not found"}})");
    if (request.header("Authorization") != "Bearer " + api_key_) {
      return error_reply(401, R"({"error": {"message": "Incorrect API key provided"}})");
    }
    if (transcription) {
      const std::string prefix = "multipart/form-data; boundary=";
      const std::string type = request.header("Content-Type");
      if (type.rfind(prefix, 0) != 0 || type.size() == prefix.size()) {
        return invalid("not multipart/form-data with a boundary");
      }
      const auto& parts = request.parts;
      if (parts.empty() || parts.front().name != "model" || parts.back().name != "file" ||
          parts.back().filename.empty() || parts.back().content_type.empty()) {
        return invalid("model first and one file part last are required");
      }
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!parts[i].filename.empty() || !parts[i].content_type.empty()) {
          return invalid("only the last part may be a file");
        }
      }
      return std::nullopt;
    }
    if (request.header("Content-Type") != "application/json") return invalid("not JSON");
    korvel::Value body;
    try {
      body = request.json();
    } catch (const std::exception&) {
      return invalid("body is not JSON");
    }
    if (!body.is_object() || !body.contains("model") || !body.contains("input") ||
        !body.contains("voice")) {
      return invalid("model, input and voice are required");
    }
    return std::nullopt;
  }

  std::optional<ScriptedReply> unscripted(const RecordedRequest& request) const override {
    if (request.path == "/v1/audio/transcriptions") {
      if (!engines_.transcribe) return std::nullopt;
      const RecordedPart& file = request.parts.back();
      try {
        const HeardSpeech heard = engines_.transcribe(file.content, file.content_type);
        return ScriptedReply{.body = korvel::Value{{"text", heard.text},
                                                   {"language", "english"},
                                                   {"duration", heard.duration_seconds}}
                                         .dump()};
      } catch (const std::exception& error) {
        return invalid(std::string("could not decode the audio: ") + error.what());
      }
    }
    if (!engines_.speak) return std::nullopt;
    const korvel::Value body = request.json();
    if (body.value("response_format", "mp3") != "wav") return invalid("only wav is spoken here");
    try {
      return ScriptedReply{.content_type = "audio/wav",
                           .body = engines_.speak(body["input"].get<std::string>(),
                                                  body["voice"].get<std::string>())};
    } catch (const std::exception& error) {
      return invalid(std::string("could not speak: ") + error.what());
    }
  }

 private:
  static ScriptedReply invalid(const std::string& why) {
    return error_reply(400, korvel::Value{{"error", {{"message", why}}}}.dump());
  }

  std::string api_key_;
  SpeechEngines engines_;
  mutable std::mutex arrival_mutex_;
  mutable std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

}  // namespace korvel::test_support::peers
