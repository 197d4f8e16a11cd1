#include "korvel/config/schema.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

#include "korvel/config/validators.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/record.hpp"

namespace korvel::config {
namespace {

Config with_secrets() {
  return validate<Config>(Value{
      {"app_name", "café"},
      {"providers", {{"openai", {{"api_key", "sk-live"}}}, {"local", Value::object()}}},
      {"memory", {{"url", "postgresql://app:pw@db/mem"}, {"options", {{"password", "p"}}}}},
      {"observability",
       {{"exporters",
         {{"otel",
           {{"type", "otlp"}, {"options", {{"headers", {{"authorization", "Bearer t"}}}}}}}}}}},
  });
}

TEST(ConfigExport, HoldsEveryFieldInOrderWithSecretsRedacted) {
  const Value tree = config_to_dict(with_secrets());
  std::vector<std::string> keys;
  for (const auto& item : tree.items()) keys.push_back(item.key());
  EXPECT_EQ(keys.size(), 20u);
  EXPECT_EQ(keys[2], "environment");
  EXPECT_EQ(tree["environment"], "development");
  EXPECT_EQ(tree["providers"]["openai"]["api_key"], "***");
  EXPECT_EQ(tree["providers"]["local"]["api_key"], nullptr);
  EXPECT_EQ(tree["providers"]["local"]["timeout"], 30.0);
  EXPECT_EQ(tree["memory"]["url"], "postgresql://app:***@db/mem");
  EXPECT_EQ(tree["memory"]["options"]["password"], "***");
  EXPECT_EQ(tree["observability"]["exporters"]["otel"]["options"]["headers"]["authorization"],
            "***");
  EXPECT_EQ(tree["observability"]["exporters"]["otel"]["type"], "otlp");
  EXPECT_EQ(tree["logging"]["file_path"], nullptr);
}

TEST(ConfigExport, EntryNamesNeverHideDeclaredFields) {
  const Value tree = config_to_dict(validate<Config>(Value{
      {"providers", {{"token", {{"api_key", "sk-1"}, {"model", "m"}}}}},
      {"agents", {{"secret", {{"provider", "token"}}}}},
      {"observability",
       {{"exporters",
         {{"auth",
           {{"type", "otlp"},
            {"endpoint", "https://u:pw@otel.example.org"},
            {"options", {{"default_headers", {{"Cookie", "sid"}}}, {"retries", 2}}}}}}}}},
  }));
  EXPECT_EQ(tree["providers"]["token"],
            (Value{{"api_key", "***"}, {"model", "m"}, {"timeout", 30.0}, {"max_retries", 3}}));
  EXPECT_EQ(tree["agents"]["secret"]["provider"], "token");
  EXPECT_EQ(tree["agents"]["secret"]["max_tokens"], 1000);
  const Value& exporter = tree["observability"]["exporters"]["auth"];
  EXPECT_EQ(exporter["type"], "otlp");
  EXPECT_EQ(exporter["enabled"], true);
  EXPECT_EQ(exporter["endpoint"], "https://u:***@otel.example.org");
  EXPECT_EQ(exporter["options"], (Value{{"default_headers", {{"Cookie", "***"}}}, {"retries", 2}}));
}

TEST(ConfigExport, JsonIsTheSameTreeIndentedByTwo) {
  const std::string text = config_to_json(with_secrets());
  EXPECT_EQ(host::json_loads(text), config_to_dict(with_secrets()));
  EXPECT_TRUE(
      text.starts_with("{\n  \"app_name\": \"café\",\n  \"version\": \"1.0.0\",\n  "
                       "\"environment\": \"development\",\n"))
      << text.substr(0, 120);
  EXPECT_EQ(text.find("sk-live"), std::string::npos);
  EXPECT_EQ(text.find("Bearer"), std::string::npos);
}

// Every text form of a configuration (record_repr, fmt, operator<<, and through it the test
// printers) hides what the export hides; one without secrets reads as it always did.
TEST(ConfigTextForm, HidesWhatTheExportHides) {
  Config config = with_secrets();
  config.memory.options["embedding_api_key"] = "sk-emb";
  config.swarm["api_keys"] = Value::array({"sk-swarm"});
  std::ostringstream streamed;
  {
    using host::operators::operator<<;
    streamed << config;
  }
  const std::string text = record_repr(config);
  EXPECT_EQ(fmt::format("{}", config), text);
  EXPECT_EQ(streamed.str(), text);
  for (const char* secret : {"sk-live", "app:pw", "'p'", "sk-emb", "Bearer", "sk-swarm"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  EXPECT_TRUE(text.starts_with("Config(app_name=")) << text;
  EXPECT_NE(text.find("MemoryConfig(backend=None, url='postgresql://app:***@db/mem', options={"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("api_key='***'"), std::string::npos) << text;

  const Config plain = validate<Config>(Value{{"memory", {{"url", "redis://cache:6379"}}}});
  std::string fields;
  boost::mp11::mp_for_each<host::internal::Fields<Config>>([&](auto field) {
    fields += std::string(fields.empty() ? "" : ", ") +
              std::string(host::internal::field_key(field.name)) + "=" +
              host::repr_of(plain.*field.pointer);
  });
  EXPECT_EQ(record_repr(plain), "Config(" + fields + ")");
}

TEST(ProductionCheck, WarnsOnlyInProduction) {
  struct Case {
    Environment environment;
    bool debug;
    std::string level;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {Environment::DEVELOPMENT, true, "DEBUG", {}},
      {Environment::STAGING, true, "DEBUG", {}},
      {Environment::TESTING, true, "DEBUG", {}},
      {Environment::PRODUCTION,
       true,
       "DEBUG",
       {"Debug mode is enabled in production", "Log level is DEBUG in production"}},
      {Environment::PRODUCTION, false, "INFO", {}},
      {Environment::PRODUCTION, false, "debug", {}},
      {Environment::PRODUCTION, false, "DEBUG", {"Log level is DEBUG in production"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.environment) + " " + c.level);
    Config config{.environment = c.environment, .debug = c.debug};
    config.logging.level = c.level;
    EXPECT_EQ(validate_production_config(config), c.warnings);
  }
}

}  // namespace
}  // namespace korvel::config
