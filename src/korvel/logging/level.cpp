#include "korvel/logging/level.hpp"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace korvel::logging {

Level resolve_level(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Level>, 8> kNames = {{
      {"DEBUG", Level::DEBUG},
      {"INFO", Level::INFO},
      {"WARNING", Level::WARNING},
      {"WARN", Level::WARNING},
      {"ERROR", Level::ERROR},
      {"CRITICAL", Level::CRITICAL},
      {"FATAL", Level::CRITICAL},
      {"NOTSET", Level::NOTSET},
  }};
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [level_text, level] : kNames) {
    if (upper == level_text) return level;
  }
  return Level::INFO;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::DEBUG:
      return "DEBUG";
    case Level::INFO:
      return "INFO";
    case Level::WARNING:
      return "WARNING";
    case Level::ERROR:
      return "ERROR";
    case Level::CRITICAL:
      return "CRITICAL";
    case Level::NOTSET:
      break;
  }
  return "NOTSET";
}

}  // namespace korvel::logging
