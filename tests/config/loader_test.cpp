#include "korvel/config/loader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <filesystem>

#include "config/config_support.hpp"
#include "korvel/config/internal/env_value.hpp"
#include "korvel/errors/config.hpp"
#include "korvel/host/json.hpp"
#include "korvel/logging/capture.hpp"
#include "support/hostile_paths.hpp"

namespace korvel::config {
namespace {

using testing::EnvironmentGuard;
using testing::ScratchFolder;

TEST(ConfigLoader, NoFileAndNoVariablesGiveTheDefaults) {
  EnvironmentGuard environment;
  ScratchFolder folder;
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>((folder.path / "missing.yaml").string())}) {
    EXPECT_EQ(ConfigLoader(path).load(), Config{});
  }
}

TEST(ConfigLoader, ReadsYamlAndJsonFilesAndLetsTheEnvironmentWinPerTopLevelKey) {
  EnvironmentGuard environment;
  ScratchFolder folder;
  const auto yaml = folder.write("korvel.yaml",
                                 "app_name: demo\ndebug: no\nport: 9000\n"
                                 "logging: {level: DEBUG, format: text}\n"
                                 "memory:\n  backend: sqlite\n  options: {store_path: m.db}\n");
  environment.set("KORVEL_DEBUG", "Yes");
  environment.set("KORVEL_Port", " 8_001 ");
  const Config config = ConfigLoader(yaml).load();
  EXPECT_EQ(config.app_name, "demo");
  EXPECT_TRUE(config.debug);
  EXPECT_EQ(config.port, 8001);
  EXPECT_EQ(config.logging.format, "text");
  EXPECT_EQ(config.memory.options.at("store_path"), "m.db");

  const auto json = folder.write("korvel.json", R"({"environment": "staging", "version": "2"})");
  EXPECT_EQ(ConfigLoader(json).load().environment, Environment::STAGING);
}

TEST(ConfigLoader, TheSuffixDecidesTheFormat) {
  EnvironmentGuard environment;
  ScratchFolder folder;
  EXPECT_EQ(ConfigLoader(folder.write("upper.YAML", "port: 1\n")).load(), Config{});
  EXPECT_EQ(ConfigLoader(folder.write("notes.yml", "# nothing yet\n")).load(), Config{});
  EXPECT_EQ(ConfigLoader(folder.write("korvel.yaml.bak", "port: 1\n")).load(), Config{});
  EXPECT_THROW(ConfigLoader(folder.write("empty.json", "")).load(), host::JsonDecodeError);
  // Files of any suffix are read, so unreadable bytes surface all the same.
  EXPECT_THROW(ConfigLoader(folder.write("bytes.txt", "\xff")).load(), ValueError);
}

TEST(ConfigLoader, FailuresBeforeValidationReachTheCallerUnchanged) {
  EnvironmentGuard environment;
  ScratchFolder folder;
  EXPECT_THROW(ConfigLoader(folder.write("list.yaml", "- a\n- b\n")).load(), TypeError);
  EXPECT_THROW(ConfigLoader(folder.write("null.json", "null")).load(), TypeError);
  EXPECT_THROW(ConfigLoader(folder.write("bad.yaml", "a: [1\n")).load(), ValueError);
  {
    EnvironmentGuard inner;
    inner.set("KORVEL_APP_NAME", "caf\xe9");
    try {
      ConfigLoader().load();
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(),
                   "environment variable KORVEL_APP_NAME: 'utf-8' codec can't decode byte 0xe9 in "
                   "position 3: unexpected end of data");
    }
  }
  std::filesystem::create_directories(folder.path / "dir.yaml");
  EXPECT_THROW(ConfigLoader((folder.path / "dir.yaml").string()).load(), OSError);
}

// A path that leads to no regular file fails with the library's own error naming it, which a
// host's one handler for korvel::Exception sees; one that leads to nothing reads as missing.
TEST(ConfigLoader, APathLeadingToNoFileRaisesOSErrorNamingItOrReadsAsMissing) {
  EnvironmentGuard environment;
  const test_support::HostilePaths paths(".yaml");
  for (const test_support::HostilePath& hostile : paths.all()) {
    SCOPED_TRACE(hostile.label);
    const ConfigLoader loader(hostile.path.string());
    if (hostile.names_nothing()) {
      EXPECT_EQ(loader.load(), Config{});
      continue;
    }
    try {
      loader.load();
      ADD_FAILURE() << "loaded";
    } catch (const OSError& error) {
      EXPECT_TRUE(
          std::string(error.what()).starts_with("cannot read file " + hostile.path.string()))
          << error.what();
    }
  }
}

TEST(ConfigLoader, ValidationFailuresBecomeConfigValidationErrorWithTheCause) {
  EnvironmentGuard environment;
  ScratchFolder folder;
  struct Case {
    const char* name;
    std::string file;
    std::pair<std::string, std::string> variable;
    std::string mentions;
  };
  const Case cases[] = {
      {"port out of range", "port: 70000\n", {}, "port"},
      {"a section replaced by a scalar",
       "logging: {level: DEBUG}\n",
       {"KORVEL_LOGGING", "x"},
       "logging"},
      {"on is no boolean in the environment", "", {"KORVEL_DEBUG", "on"}, "debug"},
      {"text for an integer", "", {"KORVEL_PORT", "80a"}, "port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvironmentGuard inner;
    if (!c.variable.first.empty()) inner.set(c.variable.first, c.variable.second);
    try {
      ConfigLoader(folder.write("bad.yaml", c.file)).load();
      ADD_FAILURE() << "no error";
    } catch (const errors::ConfigValidationError& e) {
      EXPECT_EQ(e.code(), "CONFIG_VALIDATION_ERROR");
      EXPECT_EQ(e.details(), Value::object());
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      EXPECT_THROW(std::rethrow_if_nested(e), ValidationError);
    }
  }
}

TEST(ConfigLoader, ErrorsAndWarningsNeverRepeatASecret) {
  EnvironmentGuard environment;
  ScratchFolder folder;
  logging::LogCapture capture;
  struct Case {
    const char* name;
    std::string file;
    const char* secret;
  };
  const Case cases[] = {
      {"integer beyond 64 bits", "providers: {p: {api_key: 123456789012345678901234567890}}\n",
       "123456789012345678901234567890"},
      {"enumeration", "environment: sk-live-abcdef\n", "sk-live-abcdef"},
      {"placeholder default", "app_name: '${OPENAI_KEY:-sk-live-abcdef}'\nport: 0\n",
       "sk-live-abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string texts;
    try {
      ConfigLoader(folder.write("secret.yaml", c.file)).load();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      texts = e.what();
      try {
        std::rethrow_if_nested(e);
      } catch (const std::exception& cause) {
        texts += cause.what();
      }
    }
    for (const auto& record : capture.records()) texts += record.message;
    EXPECT_EQ(texts.find(c.secret), std::string::npos) << texts;
  }
}

TEST(ConfigLoader, UnreadKeysAreWarnedAndUndeclaredTopLevelKeysDropped) {
  EnvironmentGuard environment;
  ScratchFolder folder;
  logging::LogCapture capture;
  environment.set("KORVEL_APP_NAME", "${APP}");
  const auto path = folder.write("korvel.yaml", "organization: {size: 3}\nport: 0\n");
  EXPECT_THROW(ConfigLoader(path).load(), errors::ConfigValidationError);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);  // logged although validation then failed
  EXPECT_EQ(records[0].message,
            "config key 'organization' is not part of the schema and was dropped");
  EXPECT_NE(records[1].message.find("config app_name contains ${APP}"), std::string::npos);

  folder.write("korvel.yaml", "organization: {size: 3}\n");
  EXPECT_EQ(ConfigLoader(path).load().app_name, "${APP}");
}

TEST(ConfigLoader, AMisspeltSectionKeyIsWarnedWithTheKeyItResembles) {
  EnvironmentGuard environment;
  ScratchFolder folder;
  logging::LogCapture capture;
  const auto path = folder.write("korvel.yaml", "memory:\n  backnd: sqlite\n  url: /tmp/m.db\n");
  const Config config = ConfigLoader(path).load();
  EXPECT_EQ(config.memory.backend, std::nullopt);  // dropped, so the host must be told
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::Level::WARNING);
  EXPECT_EQ(records[0].message,
            "config key memory.'backnd' is not part of MemoryConfig and was dropped -- did you "
            "mean 'backend'?");
}

TEST(ConfigLoader, OnlyPrefixedNamesOfTopLevelFieldsOverride) {
  EnvironmentGuard environment;
  environment.set("korvel_debug", "true");
  environment.set("KORVEL_", "x");
  environment.set("KORVEL_LOGGING__LEVEL", "DEBUG");
  environment.set("KORVEL_NOT_A_FIELD", "1");
  EXPECT_EQ(ConfigLoader().load(), Config{});

  environment.set("PORT", "9100");
  environment.set("Debug", "1");
  const Config config = ConfigLoader(std::nullopt, "").load();
  EXPECT_EQ(config.port, 9100);
  EXPECT_TRUE(config.debug);
}

TEST(EnvironmentValues, AreTypedAsTheHostReadsThem) {
  struct Case {
    std::string text;
    Value value;
  };
  const Case cases[] = {
      {"Yes", true},
      {"TRUE", true},
      {"1", true},
      {"no", false},
      {"0", false},
      {"on", "on"},
      {" true", " true"},
      {"8000", 8000},
      {" 8000 ", 8000},
      {"8_000", 8000},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"2.5", 2.5},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1_0.5", 10.5},
      {"1.0.0", "1.0.0"},
      {"0x10", "0x10"},
      {"", ""},
      {"1__0", "1__0"},
      {"_1", "_1"},
      {"1_", "1_"},
      {"Infinity", INFINITY},
      {"-inf", -INFINITY},
      {"99999999999999999999", 1e20},
      {"1e999", INFINITY},
      {"Hello World", "Hello World"},
      // Decimal digits of any script, as the host's number readers take them.
      {"\uFF18\uFF10", 80},
      {"-\u0668\u0660", -80},
      {"\uFF12.\uFF15", 2.5},
      {"\u2167", "\u2167"},  // a Roman numeral is no decimal digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Value value = internal::cast_env_value(c.text);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(value.type(), c.value.type());
  }
  EXPECT_TRUE(std::isnan(internal::cast_env_value("NaN").get<double>()));
}

}  // namespace
}  // namespace korvel::config
