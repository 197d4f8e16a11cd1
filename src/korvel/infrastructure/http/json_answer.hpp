// Reading an HTTP answer's body as JSON.
//
// A body that is not JSON came from a server that answered, so its request may have reached it
// and been acted on: the error says so, and is retryable only when the request is safe to send
// twice. It stays the JSONDecodeError every caller catches.
//
//   HttpResponse response = co_await client.request(request);
//   Value reply = json_answer(response.body, response.retry_safe);
#pragma once

#include <string_view>

#include "korvel/errors/retryable.hpp"
#include "korvel/host/json.hpp"

namespace korvel::infrastructure::http {

// An answer's body that is not JSON: the request may have been delivered.
class AnswerJsonDecodeError : public host::JsonDecodeError, public errors::Retryable {
 public:
  AnswerJsonDecodeError(const host::JsonDecodeError& error, bool retry_safe);

  bool may_have_been_delivered() const noexcept { return true; }
  bool retryable() const noexcept override { return retry_safe_; }

 private:
  bool retry_safe_;
};

// The JSON value of an answer's `body`. `retry_safe`: whether the request answered is safe to
// send twice (HttpResponse::retry_safe, HttpBody::retry_safe()). Raises AnswerJsonDecodeError for
// text that is not JSON.
Value json_answer(std::string_view body, bool retry_safe,
                  const host::JsonLoadOptions& options = {});

}  // namespace korvel::infrastructure::http
