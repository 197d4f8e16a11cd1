#include "korvel/observability/logging/enhanced.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "korvel/observability/context.hpp"
#include "support/log_records.hpp"

namespace korvel::observability::logging {
namespace {

TEST(ObservabilityLogger, StampsCorrelationIdsTheCallerDidNotSupply) {
  ::korvel::logging::LogCapture capture;
  ObservabilityLogger log("korvel.test.enhanced.child");
  EXPECT_EQ(log.level(), ::korvel::logging::Level::NOTSET);

  log.warning("outside");
  {
    auto scope = observability_context();
    log.warning("no request id");
    log.error("caller's trace id", {{"trace_id", "mine"}});
  }
  auto scope = observability_context({.request_id = "r-1"});
  log.warning("inside");

  const auto& records = test_support::records_from(capture, "korvel.test.enhanced.child");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].extra, Value::object());
  EXPECT_EQ(records[1].extra.at("request_id"), nullptr);
  EXPECT_EQ(records[1].extra.at("trace_id").get<std::string>().size(), 36u);
  EXPECT_EQ(records[2].extra.at("trace_id"), "mine");
  EXPECT_TRUE(records[2].extra.contains("request_id"));
  EXPECT_EQ(records[3].extra,
            (Value{{"trace_id", scope.context()->trace_id}, {"request_id", "r-1"}}));
}

}  // namespace
}  // namespace korvel::observability::logging
