#include "korvel/speech/internal/transcription_reply.hpp"

#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/infrastructure/http/json_answer.hpp"

namespace korvel::speech::internal {
namespace {

std::optional<std::string> optional_text(const Value& reply, const char* member) {
  auto it = reply.find(member);
  if (it == reply.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    throw TypeError(std::string("transcription reply member '") + member + "' is a " +
                    it->type_name() + ", not text");
  }
  return it->get<std::string>();
}

}  // namespace

TranscriptionResult transcription_result(std::string_view body, bool retry_safe) {
  Value reply = infrastructure::http::json_answer(body, retry_safe);
  if (!reply.is_object()) {
    throw ValueError(std::string("transcription reply is a JSON ") + reply.type_name() +
                     ", not an object");
  }
  TranscriptionResult result{.text = optional_text(reply, "text").value_or(""),
                             .language = optional_text(reply, "language")};
  if (auto it = reply.find("duration"); it != reply.end() && !it->is_null()) {
    if (!it->is_number() || it->is_boolean()) {
      throw TypeError(std::string("transcription reply member 'duration' is a ") + it->type_name() +
                      ", not a number");
    }
    result.duration_seconds = it->get<double>();
  }
  result.raw = std::move(reply);
  return result;
}

}  // namespace korvel::speech::internal
