#include "korvel/errors/base.hpp"

#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::errors {

namespace {

korvel::Value details_map(korvel::Value details) {
  if (details.is_null() || (details.is_object() && details.empty())) {
    return korvel::Value::object();
  }
  if (details.is_object()) return details;
  korvel::Value wrapped = korvel::Value::object();
  wrapped["details"] = std::move(details);
  return wrapped;
}

}  // namespace

std::string cleaned(std::string_view text) { return host::unicode::repair_utf8(text); }

std::vector<std::string> cleaned(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.push_back(cleaned(text));
  return out;
}

std::string quoted(std::string_view text) { return host::repr_string(cleaned(text)); }

std::string single_quoted(std::string_view text) { return "'" + cleaned(text) + "'"; }

KorvelError::KorvelError(std::string message, std::string code, korvel::Value details)
    : host::Exception(std::move(message)),
      code_(std::move(code)),
      details_(details_map(std::move(details))) {}

}  // namespace korvel::errors
