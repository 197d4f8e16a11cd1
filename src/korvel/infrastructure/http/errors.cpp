#include "korvel/infrastructure/http/errors.hpp"

#include <fmt/format.h>

#include "korvel/infrastructure/http/response.hpp"
#include "korvel/infrastructure/http/url.hpp"

namespace korvel::infrastructure::http {

namespace {

// The first `limit` bytes of `body`, without a UTF-8 character cut in two.
std::string excerpt(std::string_view body, std::size_t limit) {
  if (body.size() <= limit) return std::string(body);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  return std::string(body.substr(0, end)) + "...";
}

}  // namespace

HttpStatusError::HttpStatusError(int status, std::string_view url, std::string_view body,
                                 bool retry_safe)
    : HttpError(fmt::format("HTTP status {} from {}", status, url_for_display(url))),
      status_(status),
      body_excerpt_(excerpt(body, kMaxExcerptBytes)) {
  with_delivery(true, retry_safe);
}

void raise_for_status(const HttpResponse& response) {
  if (response.status >= 400) {
    throw HttpStatusError(response.status, response.url, response.body, response.retry_safe);
  }
}

}  // namespace korvel::infrastructure::http
