#include "korvel/infrastructure/http/internal/request_check.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/infrastructure/http/token.hpp"
#include "korvel/infrastructure/http/url.hpp"

namespace korvel::infrastructure::http::internal {

namespace {

bool breaks_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

void check_request(const HttpRequest& request) {
  const std::string scheme = host::unicode::ascii_lower(split_url(request.url).scheme.value_or(""));
  if (scheme != "http" && scheme != "https") {
    throw HttpRefusedError(fmt::format("refused {}: only http and https URLs are fetched",
                                       url_for_display(request.url)));
  }
  if (!is_token(request.method))
    throw ValueError(fmt::format("invalid HTTP method {:?}", request.method));
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) throw ValueError(fmt::format("invalid header name {:?}", name));
    if (breaks_line(value)) {
      throw ValueError(fmt::format("the value of header {:?} contains a line break or NUL", name));
    }
  }
  for (const auto& [name, value] : request.cookies) {
    if (!is_token(name)) throw ValueError(fmt::format("invalid cookie name {:?}", name));
    if (breaks_line(value) || value.find(';') != std::string::npos) {
      throw ValueError(
          fmt::format("the value of cookie {:?} contains ';', a line break or NUL", name));
    }
  }
}

}  // namespace korvel::infrastructure::http::internal
