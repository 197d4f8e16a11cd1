#include "korvel/speech/internal/speech_options.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/providers/openai_compat.hpp"

namespace korvel::speech::internal {
namespace {

constexpr std::array<std::string_view, 6> kShared = {
    "api_key", "base_url", "timeout", "max_retries", "max_response_bytes", "retry_unit_ms"};

[[noreturn]] void wrong_kind(std::string_view callee, std::string_view key, const Value& value,
                             std::string_view wanted) {
  throw TypeError(std::string(callee) + "() argument '" + std::string(key) + "' must be " +
                  std::string(wanted) + ", not " + value.type_name());
}

const Value* member(const Value& options, std::string_view key) {
  auto it = options.find(std::string(key));
  return it == options.end() ? nullptr : &*it;
}

double number_option(const Value& options, std::string_view key, double fallback,
                     std::string_view callee) {
  const Value* value = member(options, key);
  if (!value) return fallback;
  if (!value->is_number() || value->is_boolean()) wrong_kind(callee, key, *value, "a number");
  return value->get<double>();
}

long long integer_option(const Value& options, std::string_view key, long long fallback,
                         std::string_view callee) {
  const Value* value = member(options, key);
  if (!value) return fallback;
  if (!value->is_number_integer()) wrong_kind(callee, key, *value, "an integer");
  return value->get<long long>();
}

}  // namespace

std::string text_option(const Value& options, std::string_view key, std::string fallback,
                        std::string_view callee) {
  const Value* value = member(options, key);
  if (!value) return fallback;
  if (!value->is_string()) wrong_kind(callee, key, *value, "text");
  return value->get<std::string>();
}

OpenAISpeechSettings read_speech_settings(const Value& options, std::string_view callee,
                                          std::initializer_list<std::string_view> own) {
  if (!options.is_null() && !options.is_object()) {
    throw TypeError(std::string(callee) + "() options must be a map, not " + options.type_name());
  }
  const Value map = options.is_null() ? Value::object() : options;
  for (const auto& [key, value] : map.items()) {
    const bool known = std::find(kShared.begin(), kShared.end(), key) != kShared.end() ||
                       std::find(own.begin(), own.end(), key) != own.end();
    if (!known) {
      throw TypeError(std::string(callee) + "() got an unexpected keyword argument " +
                      host::repr_string(key));
    }
  }
  if (!member(map, "api_key")) {
    throw TypeError(std::string(callee) + "() missing required keyword argument 'api_key'");
  }
  OpenAISpeechSettings settings{.api_key = text_option(map, "api_key", "", callee)};
  if (const Value* base_url = member(map, "base_url"); base_url && !base_url->is_null()) {
    if (!base_url->is_string()) wrong_kind(callee, "base_url", *base_url, "text or None");
    settings.base_url = base_url->get<std::string>();
  }
  if (settings.base_url.empty()) {
    settings.base_url = std::string(providers::OpenAICompatibleProvider::DEFAULT_BASE_URL);
  }
  while (!settings.base_url.empty() && settings.base_url.back() == '/')
    settings.base_url.pop_back();
  settings.timeout = number_option(map, "timeout", settings.timeout, callee);
  settings.max_retries =
      static_cast<int>(integer_option(map, "max_retries", settings.max_retries, callee));
  const long long cap = integer_option(map, "max_response_bytes",
                                       static_cast<long long>(settings.max_response_bytes), callee);
  if (cap <= 0) throw ValueError(std::string(callee) + "() max_response_bytes must be positive");
  settings.max_response_bytes = static_cast<std::size_t>(cap);
  settings.retry_unit_ms = number_option(map, "retry_unit_ms", settings.retry_unit_ms, callee);
  if (!(settings.retry_unit_ms >= 0) || !std::isfinite(settings.retry_unit_ms)) {
    throw ValueError(std::string(callee) + "() retry_unit_ms must be a finite number >= 0");
  }
  return settings;
}

}  // namespace korvel::speech::internal
