#include "korvel/errors/base.hpp"

#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::errors {

namespace {

nlohmann::ordered_json details_map(nlohmann::ordered_json details) {
  if (details.is_null() || (details.is_object() && details.empty())) {
    return nlohmann::ordered_json::object();
  }
  if (details.is_object()) return details;
  nlohmann::ordered_json wrapped = nlohmann::ordered_json::object();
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

KorvelError::KorvelError(std::string message, std::string code, nlohmann::ordered_json details)
    : host::Exception(std::move(message)),
      code_(std::move(code)),
      details_(details_map(std::move(details))) {}

}  // namespace korvel::errors
