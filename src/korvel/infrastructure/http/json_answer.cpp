#include "korvel/infrastructure/http/json_answer.hpp"

namespace korvel::infrastructure::http {

AnswerJsonDecodeError::AnswerJsonDecodeError(const host::JsonDecodeError& error, bool retry_safe)
    : JsonDecodeError(error.msg(), error.position(), error.line(), error.column()),
      retry_safe_(retry_safe) {}

Value json_answer(std::string_view body, bool retry_safe, const host::JsonLoadOptions& options) {
  try {
    return host::json_loads(body, options);
  } catch (const host::JsonDecodeError& error) {
    throw AnswerJsonDecodeError(error, retry_safe);
  }
}

}  // namespace korvel::infrastructure::http
