#include "korvel/config/loader.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "korvel/config/honesty.hpp"
#include "korvel/config/internal/env_value.hpp"
#include "korvel/errors/config.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/path_status.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text_file.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/logging/redaction.hpp"

extern char** environ;  // NOLINT: the process environment, read at each load

namespace korvel::config {

namespace {

// A failure may repeat the value it refused, and a configuration holds secrets: the error and
// its cause carry redacted texts.
ValidationError redacted(const ValidationError& failure) {
  std::vector<host::FieldError> errors;
  for (const auto& error : failure.errors()) {
    errors.push_back({.path = error.path, .message = logging::redact_text(error.message)});
  }
  return ValidationError(host::type_ref<Config>().name(), std::move(errors));
}

}  // namespace

ConfigLoader::ConfigLoader(std::optional<std::string> config_path, std::string env_prefix,
                           LoaderOptions options)
    : config_path_(std::move(config_path)), env_prefix_(std::move(env_prefix)), options_(options) {}

Value ConfigLoader::load_file() const {
  if (!config_path_ || config_path_->empty()) return Value::object();
  const std::filesystem::path path(*config_path_);
  if (!std::filesystem::exists(host::path_status(path, "cannot read file"))) return Value::object();
  const std::string text = host::read_utf8_file(path, options_.max_file_bytes);
  const std::string suffix = path.extension().string();
  if (suffix == ".yaml" || suffix == ".yml") {
    Value document = yaml_loads(text, options_.yaml);
    return host::truthy(document) ? document : Value::object();
  }
  if (suffix == ".json") return host::json_loads(text);
  return Value::object();
}

Value ConfigLoader::load_env() const {
  const auto fields = host::field_names<Config>();
  Value overrides = Value::object();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::size_t equals = variable.find('=');
    const std::string_view name = variable.substr(0, equals);
    if (equals == std::string_view::npos || !name.starts_with(env_prefix_)) continue;
    const std::string key = host::unicode::ascii_lower(name.substr(env_prefix_.size()));
    if (std::find(fields.begin(), fields.end(), key) == fields.end()) continue;
    const std::string_view value = variable.substr(equals + 1);
    try {
      host::unicode::check_utf8(value);
    } catch (const ValueError& e) {
      throw ValueError(fmt::format("environment variable {}: {}", name, e.message()));
    }
    overrides[key] = internal::cast_env_value(value);
  }
  return overrides;
}

Config ConfigLoader::load() const {
  Value merged = load_file();
  if (!merged.is_object()) {
    throw TypeError(fmt::format("the configuration file must hold a map at its top level, got {}",
                                host::type_name(merged)));
  }
  Value overrides = load_env();
  for (auto& item : overrides.items()) merged[item.key()] = std::move(item.value());
  warn_unhonoured(merged);
  // Keys that are no field of Config were just reported as dropped; drop them.
  const auto fields = host::field_names<Config>();
  Value declared = Value::object();
  for (auto& item : merged.items()) {
    if (std::find(fields.begin(), fields.end(), item.key()) != fields.end()) {
      declared[item.key()] = std::move(item.value());
    }
  }
  try {
    return host::validate<Config>(declared);
  } catch (const ValidationError& failure) {
    try {
      throw redacted(failure);
    } catch (const ValidationError& cause) {
      std::throw_with_nested(
          errors::ConfigValidationError(cause.what(), "CONFIG_VALIDATION_ERROR"));
    }
  } catch (const std::exception& failure) {
    std::throw_with_nested(errors::ConfigValidationError(logging::redact_text(failure.what()),
                                                         "CONFIG_VALIDATION_ERROR"));
  }
}

}  // namespace korvel::config
