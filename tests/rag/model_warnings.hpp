// What the RAG blocks log when they live through a failed model call: `count` warnings with
// `message`, each carrying the scripted provider's error ("model offline", a RuntimeError).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "korvel/logging/capture.hpp"
#include "support/log_records.hpp"

namespace korvel::rag::test {

inline void expect_model_warnings(const logging::LogCapture& capture, std::string_view logger,
                                  std::size_t count, const std::string& message) {
  const auto records = test_support::records_from(capture, logger);
  ASSERT_EQ(records.size(), count);
  for (const auto& record : records) {
    EXPECT_EQ(record.level, logging::Level::WARNING);
    EXPECT_EQ(record.message, message);
    EXPECT_EQ(record.extra, (Value{{"error", "model offline"}, {"error_type", "RuntimeError"}}));
  }
}

}  // namespace korvel::rag::test
