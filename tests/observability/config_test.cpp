#include "korvel/observability/config.hpp"

#include <gtest/gtest.h>

namespace korvel::observability {
namespace {

TEST(ObservabilityConfig, EmptySectionGivesEveryDefault) {
  const auto settings = validate<ObservabilityConfig>(Value::object());
  EXPECT_TRUE(settings.enabled);
  EXPECT_TRUE(settings.tracing_enabled);
  EXPECT_EQ(settings.sampling_rate, 1.0);
  EXPECT_TRUE(settings.metrics_enabled);
  EXPECT_EQ(settings.metrics_interval, 10000);
  EXPECT_TRUE(settings.audit_enabled);
  EXPECT_EQ(settings.audit_retention_days, 90);
  EXPECT_FALSE(settings.middleware_enabled);
  EXPECT_TRUE(settings.exporters.empty());
  EXPECT_FALSE(settings.otel_endpoint.has_value());
  EXPECT_EQ(settings.otel_name, "korvel");
  EXPECT_EQ(settings, ObservabilityConfig{});
}

TEST(ObservabilityConfig, EntriesAreValidatedAndUnknownKeysDropped) {
  const Value section = {{"sampling_rate", 5},
                         {"audit_retention_days", -1},
                         {"metrics_intreval", 1},
                         {"exporters",
                          {{"otel",
                            {{"type", "otlp"},
                             {"enabled", false},
                             {"colour", "red"},
                             {"options", {{"headers", {{"authorization", "Bearer t"}}}}}}}}}};
  const auto settings = validate<ObservabilityConfig>(section);
  EXPECT_EQ(settings.sampling_rate, 5.0);
  EXPECT_EQ(settings.audit_retention_days, -1);
  EXPECT_EQ(settings.metrics_interval, 10000);
  const ExporterConfig& otel = settings.exporters.at("otel");
  EXPECT_EQ(otel.type, "otlp");
  EXPECT_FALSE(otel.enabled);
  EXPECT_EQ(otel.options.at("headers"), (Value{{"authorization", "Bearer t"}}));
  EXPECT_EQ(to_value(otel), (Value{{"type", "otlp"},
                                   {"enabled", false},
                                   {"endpoint", nullptr},
                                   {"options", {{"headers", {{"authorization", "Bearer t"}}}}}}));
}

TEST(ObservabilityConfig, RoundTripsThroughItsWrittenForm) {
  const auto settings = validate<ObservabilityConfig>(
      Value{{"otel_endpoint", "http://127.0.0.1:4318/"},
            {"exporters", {{"otel", {{"type", "otlp"}}}, {"other", {{"type", "x"}}}}}});
  EXPECT_EQ(validate<ObservabilityConfig>(to_value(settings)), settings);
}

TEST(ObservabilityConfig, RefusesWrongKindsAndEntriesWithoutType) {
  const Value cases[] = {
      {{"exporters", {{"otel", {{"enabled", true}}}}}},
      {{"enabled", "yes"}},
      {{"metrics_interval", 1.5}},
      {{"otel_name", nullptr}},
      {{"exporters", {{"otel", {{"type", "otlp"}, {"options", {1, 2}}}}}}},
  };
  for (const auto& section : cases) {
    SCOPED_TRACE(section.dump());
    EXPECT_THROW(validate<ObservabilityConfig>(section), ValidationError);
  }
}

}  // namespace
}  // namespace korvel::observability
