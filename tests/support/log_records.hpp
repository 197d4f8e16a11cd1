// What one logger emitted during a `logging::LogCapture`: its named-logger records, and the
// names of its structured events.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvel/logging/capture.hpp"

namespace korvel::test_support {

inline std::vector<logging::LogRecord> records_from(const logging::LogCapture& capture,
                                                    std::string_view logger_name) {
  std::vector<logging::LogRecord> out;
  for (auto& record : capture.records()) {
    if (record.logger_name == logger_name) out.push_back(record);
  }
  return out;
}

inline std::vector<std::string> messages_from(const logging::LogCapture& capture,
                                              std::string_view logger_name) {
  std::vector<std::string> out;
  for (const auto& record : records_from(capture, logger_name)) out.push_back(record.message);
  return out;
}

inline std::vector<std::string> event_names_from(const logging::LogCapture& capture,
                                                 std::string_view logger_name) {
  std::vector<std::string> out;
  for (const auto& event : capture.events()) {
    if (event.logger_name == logger_name) out.push_back(event.event);
  }
  return out;
}

}  // namespace korvel::test_support
