#include "korvel/plugins/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::plugins {
namespace {

Value weather_document() {
  return Value{{"name", "weather_tools"},
               {"version", "1.4.0"},
               {"entry_point", "weather_tools.plugin:WeatherToolsPlugin"},
               {"author", "Plugin Team"},
               {"description", "Weather lookup tools for agents"},
               {"tags", {"weather", "tools"}},
               {"min_version", "1.0.0"},
               {"max_version", "2.0.0"},
               {"capabilities", {"tool"}},
               {"dependencies", {{"geo_lookup", ">=1.2.0"}}},
               {"permissions", {{"network", true}, {"secrets", {"weather_account"}}}},
               {"priority", 90}};
}

TEST(PluginManifest, BuildsFromADocumentWithDefaultsAndAPlainDataForm) {
  Value document = weather_document();
  document["surplus"] = "dropped";
  document["permissions"]["surplus"] = "dropped";
  const auto manifest = host::validate<PluginManifest>(document);
  EXPECT_EQ(manifest.priority, PluginPriority::LOW);
  EXPECT_EQ(manifest.capabilities, std::vector<CapabilityType>{CapabilityType::TOOL});
  EXPECT_EQ(manifest.dependencies.at("geo_lookup"), ">=1.2.0");
  EXPECT_EQ(manifest.permissions,
            (PluginPermissions{.network = true, .secrets = {"weather_account"}}));
  EXPECT_TRUE(manifest.auto_start);
  EXPECT_EQ(manifest.health_check_interval, 60);
  EXPECT_EQ(manifest.python_requires, ">=3.11");

  const Value plain = host::to_value(manifest);
  EXPECT_FALSE(plain.contains("surplus"));
  EXPECT_FALSE(plain["permissions"].contains("surplus"));
  EXPECT_EQ(plain["priority"], 90);
  EXPECT_EQ(plain["capabilities"], Value({"tool"}));
  EXPECT_EQ(plain["permissions"]["filesystem"], "none");
  EXPECT_TRUE(plain["license"].is_null());
  std::vector<std::string> keys;
  for (const auto& item : plain.items()) keys.push_back(item.key());
  const auto fields = host::field_names<PluginManifest>();
  EXPECT_EQ(keys, std::vector<std::string>(fields.begin(), fields.end()));
}

TEST(PluginManifest, RefusesMissingRequiredFieldsAndValuesOutsideTheEnumerations) {
  for (const char* required : {"name", "version", "entry_point", "author", "description",
                               "min_version", "capabilities", "permissions"}) {
    SCOPED_TRACE(required);
    Value document = weather_document();
    document.erase(required);
    EXPECT_THROW(host::validate<PluginManifest>(document), host::ValidationError);
  }
  struct Row {
    std::string field;
    Value value;
  };
  for (const Row& row : std::vector<Row>{{"priority", 42},
                                         {"priority", "NORMAL"},
                                         {"capabilities", {"TOOL"}},
                                         {"capabilities", "tool"},
                                         {"max_version", 2},
                                         {"dependencies", {{"geo", 1}}}}) {
    SCOPED_TRACE(row.field + " " + row.value.dump());
    Value document = weather_document();
    document[row.field] = row.value;
    EXPECT_THROW(host::validate<PluginManifest>(document), host::ValidationError);
  }
  Value document = weather_document();
  document["priority"] = 50;
  document["capabilities"] = {"tool", "tool"};
  document["max_version"] = nullptr;
  const auto manifest = host::validate<PluginManifest>(document);
  EXPECT_EQ(manifest.priority, PluginPriority::NORMAL);
  EXPECT_EQ(manifest.capabilities.size(), 2u);
  EXPECT_EQ(manifest.max_version, std::nullopt);
}

TEST(PluginManifest, BuildingRunsTheFieldChecksAndListsEveryFailureAtOnce) {
  struct Row {
    Value changes;  // merged over the weather document; a null value removes the key
    std::vector<host::FieldError> errors;
  };
  const std::string snake = "' must be snake_case, 3-64 chars, start with lowercase letter";
  for (const Row& row : std::vector<Row>{
           {{{"name", "core_tools"}, {"version", "01.2.3"}, {"entry_point", ":"}}, {}},
           {{{"name", "My_plugin"}}, {{"name", "Plugin name 'My_plugin" + snake}}},
           {{{"name", "system"}}, {{"name", "Plugin name 'system' is reserved"}}},
           {{{"name", 5}}, {{"name", "expected str, got int"}}},
           {{{"version", "1.2"}}, {{"version", "Version '1.2' must be semver MAJOR.MINOR.PATCH"}}},
           {{{"version", "v1.2.3"}},
            {{"version", "Version 'v1.2.3' must be semver with numeric parts"}}},
           {{{"entry_point", "pkg.module.Plugin"}},
            {{"entry_point", "Entry point 'pkg.module.Plugin' must be 'module:ClassName' format"}}},
           {{{"capabilities", Value::array()}}, {{"capabilities", "must have at least 1 item"}}},
           {{{"name", "ab"}, {"author", nullptr}, {"capabilities", Value::array()}},
            {{"name", "Plugin name 'ab" + snake},
             {"author", "field required"},
             {"capabilities", "must have at least 1 item"}}},
       }) {
    SCOPED_TRACE(row.changes.dump());
    Value document = weather_document();
    for (const auto& [key, value] : row.changes.items()) {
      if (value.is_null()) {
        document.erase(key);
      } else {
        document[key] = value;
      }
    }
    try {
      const auto manifest = host::validate<PluginManifest>(document);
      EXPECT_TRUE(row.errors.empty());
      EXPECT_EQ(manifest.version, document["version"].get<std::string>());
    } catch (const host::ValidationError& e) {
      EXPECT_EQ(e.errors(), row.errors);
    }
  }
}

TEST(PluginManifest, RecordsOwnTheirLists) {
  Value document = weather_document();
  document.erase("tags");
  auto first = host::validate<PluginManifest>(document);
  const auto second = host::validate<PluginManifest>(document);
  first.tags.push_back("mine");
  EXPECT_TRUE(second.tags.empty());
}

TEST(PluginManifest, FieldChecksKeepGoodTextsAndExplainBadOnes) {
  struct Row {
    std::string (*check)(const std::string&);
    std::string value;
    std::string error;  // empty: passes unchanged
  };
  const std::string snake = "' must be snake_case, 3-64 chars, start with lowercase letter";
  for (const Row& row : std::vector<Row>{
           {&PluginManifest::validate_name, "abc", ""},
           {&PluginManifest::validate_name, "core_tools", ""},
           {&PluginManifest::validate_name, "a" + std::string(63, '9'), ""},
           {&PluginManifest::validate_name, "ab", "Plugin name 'ab" + snake},
           {&PluginManifest::validate_name, std::string(65, 'a'),
            "Plugin name '" + std::string(65, 'a') + snake},
           {&PluginManifest::validate_name, "My_plugin", "Plugin name 'My_plugin" + snake},
           {&PluginManifest::validate_name, "_plugin", "Plugin name '_plugin" + snake},
           {&PluginManifest::validate_name, "1plugin", "Plugin name '1plugin" + snake},
           {&PluginManifest::validate_name, "my-plugin", "Plugin name 'my-plugin" + snake},
           {&PluginManifest::validate_name, "caf\xc3\xa9", "Plugin name 'caf\xc3\xa9" + snake},
           {&PluginManifest::validate_name, "core", "Plugin name 'core' is reserved"},
           {&PluginManifest::validate_name, "engine", "Plugin name 'engine' is reserved"},
           {&PluginManifest::validate_name, "system", "Plugin name 'system' is reserved"},
           {&PluginManifest::validate_version, "01.2.3", ""},
           {&PluginManifest::validate_version, "1.-2.3", ""},
           {&PluginManifest::validate_version, " 1 .2_0.3", ""},
           {&PluginManifest::validate_version, "1.2",
            "Version '1.2' must be semver MAJOR.MINOR.PATCH"},
           {&PluginManifest::validate_version, "1.2.3.4",
            "Version '1.2.3.4' must be semver MAJOR.MINOR.PATCH"},
           {&PluginManifest::validate_version, "", "Version '' must be semver MAJOR.MINOR.PATCH"},
           {&PluginManifest::validate_version, "1..3",
            "Version '1..3' must be semver with numeric parts"},
           {&PluginManifest::validate_version, "1.2.3-beta",
            "Version '1.2.3-beta' must be semver with numeric parts"},
           {&PluginManifest::validate_version, "v1.2.3",
            "Version 'v1.2.3' must be semver with numeric parts"},
           {&PluginManifest::validate_version, "99999999999999999999.0.0",
            "Version '99999999999999999999.0.0' must be semver with numeric parts"},
           {&PluginManifest::validate_entry_point, "pkg.module:Plugin", ""},
           {&PluginManifest::validate_entry_point, ":", ""},
           {&PluginManifest::validate_entry_point, "pkg.module.Plugin",
            "Entry point 'pkg.module.Plugin' must be 'module:ClassName' format"},
       }) {
    SCOPED_TRACE(row.value);
    try {
      EXPECT_EQ(row.check(row.value), row.value);
      EXPECT_EQ(row.error, "");
    } catch (const host::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), row.error);
    }
  }
}

}  // namespace
}  // namespace korvel::plugins
