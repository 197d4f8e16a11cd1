#include "korvel/speech/openai.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/speech/internal/multipart.hpp"
#include "korvel/speech/internal/speech_options.hpp"
#include "korvel/speech/internal/transcription_reply.hpp"

namespace korvel::speech {
namespace {

namespace http = infrastructure::http;

constexpr std::string_view kSttCallee = "OpenAISpeechToText";
constexpr std::string_view kTtsCallee = "OpenAITextToSpeech";

// A transcription or a synthesis asked twice costs twice and changes nothing.
constexpr bool kRequestsSafeTwice = true;

bool retryable(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::string_view extension_for(std::string_view media_type) {
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"audio/wav", "wav"}, {"audio/x-wav", "wav"}, {"audio/mpeg", "mp3"}, {"audio/mp3", "mp3"},
      {"audio/mp4", "m4a"}, {"audio/webm", "webm"}, {"audio/ogg", "ogg"},  {"audio/flac", "flac"}};
  for (const auto& [type, extension] : kExtensions) {
    if (type == media_type) return extension;
  }
  return "wav";
}

std::string_view media_type_for(std::string_view response_format) {
  static constexpr std::pair<std::string_view, std::string_view> kMediaTypes[] = {
      {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},   {"opus", "audio/ogg"},
      {"aac", "audio/aac"},  {"flac", "audio/flac"}, {"pcm", "audio/pcm"}};
  for (const auto& [format, type] : kMediaTypes) {
    if (format == response_format) return type;
  }
  return "application/octet-stream";
}

}  // namespace

OpenAISpeechBase::OpenAISpeechBase(OpenAISpeechSettings settings)
    : settings_(std::move(settings)) {}

async::Task<std::string> OpenAISpeechBase::post(std::string path, std::string body,
                                                std::string content_type) const {
  const std::string url = settings_.base_url + path;
  http::HttpClient client;
  for (int attempt = 0; attempt <= settings_.max_retries; ++attempt) {
    http::HttpResponse response = co_await client.request({
        .method = "POST",
        .url = url,
        .headers = {{"Authorization", "Bearer " + settings_.api_key},
                    {"Content-Type", content_type}},
        .body = body,
        .timeout_ms = settings_.timeout * 1000.0,
        .max_response_bytes = settings_.max_response_bytes,
        .retry_safe = kRequestsSafeTwice,
    });
    if (response.status >= 200 && response.status < 300) co_return std::move(response.body);
    if (retryable(response.status) && attempt < settings_.max_retries) {
      co_await async::sleep(std::min(std::pow(2.0, attempt), 8.0) * settings_.retry_unit_ms);
      continue;
    }
    throw http::HttpStatusError(response.status, url, response.body, response.retry_safe);
  }
  throw RuntimeError("unreachable");
}

OpenAISpeechToText::OpenAISpeechToText(const Value& options)
    : OpenAISpeechBase(internal::read_speech_settings(options, kSttCallee, {"model"})) {
  model_ = internal::text_option(options, "model", model_, kSttCallee);
}

std::shared_ptr<SpeechToTextProvider> OpenAISpeechToText::from_options(const Value& options) {
  return std::make_shared<OpenAISpeechToText>(options);
}

async::Task<TranscriptionResult> OpenAISpeechToText::do_transcribe(std::string audio,
                                                                   TranscribeOptions options) {
  std::vector<std::pair<std::string, std::string>> fields{{"model", model_}};
  if (options.language) fields.emplace_back("language", *options.language);
  for (const auto& [name, value] : options.extra.map().items()) {
    std::string text = host::str_form(value);
    if (name == "model") {
      fields.front().second = std::move(text);
    } else {
      fields.emplace_back(name, std::move(text));
    }
  }
  internal::MultipartBody multipart = internal::encode_multipart(
      fields, {.field = "file",
               .file_name = "audio." + std::string(extension_for(options.media_type)),
               .media_type = options.media_type,
               .data = std::move(audio)});
  std::string reply = co_await post("/audio/transcriptions", std::move(multipart.body),
                                    std::move(multipart.content_type));
  co_return internal::transcription_result(reply, kRequestsSafeTwice);
}

OpenAITextToSpeech::OpenAITextToSpeech(const Value& options)
    : OpenAISpeechBase(internal::read_speech_settings(options, kTtsCallee,
                                                      {"model", "voice", "response_format"})) {
  model_ = internal::text_option(options, "model", model_, kTtsCallee);
  voice_ = internal::text_option(options, "voice", voice_, kTtsCallee);
  response_format_ =
      internal::text_option(options, "response_format", response_format_, kTtsCallee);
}

std::shared_ptr<TextToSpeechProvider> OpenAITextToSpeech::from_options(const Value& options) {
  return std::make_shared<OpenAITextToSpeech>(options);
}

async::Task<SpeechAudio> OpenAITextToSpeech::do_synthesize(std::string text,
                                                           SynthesizeOptions options) {
  const std::string voice = options.voice && !options.voice->empty() ? *options.voice : voice_;
  Value payload{{"model", model_},
                {"input", std::move(text)},
                {"voice", voice},
                {"response_format", response_format_}};
  for (const auto& [name, value] : options.extra.map().items()) payload[name] = value;
  // The call's extras may ask for another format than the configured one: the audio is what
  // the request asked for.
  const Value& format = payload["response_format"];
  const std::string media_type(
      media_type_for(format.is_string() ? format.get_ref<const std::string&>() : ""));
  std::string audio = co_await post("/audio/speech", host::json_dumps(payload), "application/json");
  co_return SpeechAudio{.data = std::move(audio), .media_type = media_type, .voice = voice};
}

}  // namespace korvel::speech
