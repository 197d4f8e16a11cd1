#include "korvel/config/base.hpp"

#include <gtest/gtest.h>

#include "korvel/host/record.hpp"

namespace korvel::config {
namespace {

TEST(Config, BuiltFromNothingHoldsEveryDefault) {
  const Config config = validate<Config>(Value::object());
  EXPECT_EQ(config, Config{});
  EXPECT_EQ(to_string(config.environment), "development");
  EXPECT_EQ(config.port, 8000);
  EXPECT_EQ(config.logging.level, "INFO");
  EXPECT_EQ(config.search.analyzers, std::vector<std::string>{"standard"});
  EXPECT_EQ(config.vectordb.collection, "korvel");
  EXPECT_EQ(config.search.index_name, "korvel");
  EXPECT_TRUE(config.providers.empty() && config.agents.empty() && config.swarm.empty());
  EXPECT_EQ(config.observability, observability::ObservabilityConfig{});
  const auto fields = host::field_names<Config>();
  ASSERT_EQ(fields.size(), 20u);
  EXPECT_EQ(fields.front(), "app_name");
  EXPECT_EQ(fields.back(), "observability");
}

TEST(Config, ValidatesEachValueAgainstItsField) {
  struct Case {
    const char* name;
    Value given;
    bool valid;
  };
  const Case cases[] = {
      {"port 1", {{"port", 1}}, true},
      {"port 65535", {{"port", 65535}}, true},
      {"port 0", {{"port", 0}}, false},
      {"port -1", {{"port", -1}}, false},
      {"port 65536", {{"port", 65536}}, false},
      {"port as text", {{"port", "8000"}}, false},
      {"environment text", {{"environment", "production"}}, true},
      {"environment prod", {{"environment", "prod"}}, false},
      {"unknown top-level key", {{"organization", {{"a", 1}}}}, false},
      {"workflow is no field", {{"workflow", Value::object()}}, false},
      {"section given null", {{"logging", nullptr}}, false},
      {"section given a scalar", {{"memory", "sqlite"}}, false},
      {"debug given text", {{"debug", "on"}}, false},
      {"empty provider entry", {{"providers", {{"openai", Value::object()}}}}, true},
      {"null api key", {{"providers", {{"openai", {{"api_key", nullptr}}}}}}, true},
      {"null model", {{"providers", {{"openai", {{"model", nullptr}}}}}}, false},
      {"swarm with nested values", {{"swarm", {{"max_sessions", 3}, {"x", {{"y", {1}}}}}}}, true},
      {"analyzers not text", {{"search", {{"analyzers", {1}}}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.valid) {
      EXPECT_NO_THROW(validate<Config>(c.given));
    } else {
      EXPECT_THROW(validate<Config>(c.given), ValidationError);
    }
  }
}

TEST(Config, SectionsDropUndeclaredKeysAndKeepTheRest) {
  const Config config = validate<Config>(Value{{"version", "1.0"},
                                               {"logging", {{"level", "DEBUG"}, {"colour", true}}},
                                               {"providers", {{"openai", {{"base_url", "x"}}}}},
                                               {"swarm", {{"b", 1}, {"a", {{"deep", {1, 2}}}}}}});
  EXPECT_EQ(config.version, "1.0");
  EXPECT_EQ(config.logging.level, "DEBUG");
  EXPECT_FALSE(to_value(config)["logging"].contains("colour"));
  EXPECT_EQ(config.providers.at("openai"), ProviderConfig{});
  EXPECT_EQ(to_value(config)["swarm"], (Value{{"b", 1}, {"a", {{"deep", {1, 2}}}}}));
  EXPECT_EQ(to_value(config)["environment"], "development");
}

}  // namespace
}  // namespace korvel::config
