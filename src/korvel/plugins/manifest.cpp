#include "korvel/plugins/manifest.hpp"

#include <algorithm>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/number_text.hpp"

namespace korvel::plugins {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_lower(c) || is_digit(c) || c == '_'; }

}  // namespace

std::string PluginManifest::validate_name(const std::string& value) {
  bool snake_case = value.size() >= 3 && value.size() <= 64 && is_lower(value.front());
  for (std::size_t i = 1; snake_case && i < value.size(); ++i) snake_case = is_name_char(value[i]);
  if (!snake_case) {
    throw host::ValueError("Plugin name '" + value +
                           "' must be snake_case, 3-64 chars, start with lowercase letter");
  }
  if (value == "engine" || value == "core" || value == "system") {
    throw host::ValueError("Plugin name '" + value + "' is reserved");
  }
  return value;
}

std::string PluginManifest::validate_version(const std::string& value) {
  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = value.find('.', start);
    if (count < 3) {
      parts[count] = std::string_view(value).substr(
          start, dot == std::string::npos ? std::string::npos : dot - start);
    }
    ++count;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (count != 3) {
    throw host::ValueError("Version '" + value + "' must be semver MAJOR.MINOR.PATCH");
  }
  for (const std::string_view part : parts) {
    // Up to 18 plain ASCII digits, the usual part, always fit 64 bits and need no reading;
    // anything else takes the integer rule (which refuses more than 64 bits).
    if (!part.empty() && part.size() <= 18 && std::all_of(part.begin(), part.end(), is_digit)) {
      continue;
    }
    if (!host::int_from_text(part)) {
      throw host::ValueError("Version '" + value + "' must be semver with numeric parts");
    }
  }
  return value;
}

std::string PluginManifest::validate_entry_point(const std::string& value) {
  if (value.find(':') == std::string::npos) {
    throw host::ValueError("Entry point '" + value + "' must be 'module:ClassName' format");
  }
  return value;
}

}  // namespace korvel::plugins
