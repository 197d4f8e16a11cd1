#include "korvel/plugins/parser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/plugins/errors.hpp"
#include "support/hostile_paths.hpp"

namespace korvel::plugins {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWeatherYaml = R"(name: weather_tools
version: 1.4.0
entry_point: "weather_tools.plugin:WeatherToolsPlugin"
author: Plugin Team
description: Weather lookup tools for agents
min_version: 1.0.0
capabilities: [tool]
dependencies:
  zeta_maps: ">=1.0.0"
  alpha_geo: ^2.1.0
permissions:
  network: true
  network_hosts: ["*.weather.example"]
priority: 10
)";

constexpr const char* kWeatherToml = R"([project]
name = "something-else"
version = "9.9.9"

[tool.korvel.plugin]
name = "weather_tools"
version = "1.4.0"
entry_point = "weather_tools.plugin:WeatherToolsPlugin"
author = "Plugin Team"
description = "Weather lookup tools for agents"
min_version = "1.0.0"
capabilities = ["tool"]
priority = 10

[tool.korvel.plugin.dependencies]
zeta_maps = ">=1.0.0"
alpha_geo = "^2.1.0"

[tool.korvel.plugin.permissions]
network = true
network_hosts = ["*.weather.example"]
)";

Value weather_dict() {
  return Value{{"name", "weather_tools"},
               {"version", "1.4.0"},
               {"entry_point", "weather_tools.plugin:WeatherToolsPlugin"},
               {"author", "Plugin Team"},
               {"description", "Weather lookup tools for agents"},
               {"min_version", "1.0.0"},
               {"capabilities", {"tool"}},
               {"dependencies", {{"zeta_maps", ">=1.0.0"}, {"alpha_geo", "^2.1.0"}}},
               {"permissions", {{"network", true}, {"network_hosts", {"*.weather.example"}}}},
               {"priority", 10}};
}

class ManifestReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvel-manifest-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) const {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
};

using Reader = std::function<PluginManifest(const std::string&)>;
const Reader kYaml = [](const std::string& path) { return parse_yaml_manifest(path); };
const Reader kToml = [](const std::string& path) { return parse_pyproject_manifest(path); };

TEST_F(ManifestReaders, GiveTheSameRecordFromEachFormKeepingDeclaredOrder) {
  const PluginManifest from_dict = parse_manifest_dict(weather_dict());
  const PluginManifest from_yaml = parse_yaml_manifest(write("plugin.yaml", kWeatherYaml));
  const PluginManifest from_toml = parse_pyproject_manifest(write("pyproject.toml", kWeatherToml));
  EXPECT_EQ(from_yaml, from_dict);
  EXPECT_EQ(from_toml, from_dict);
  EXPECT_EQ(from_dict.priority, PluginPriority::HIGH);
  std::vector<std::string> order;
  for (const auto& [name, constraint] : from_toml.dependencies) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"zeta_maps", "alpha_geo"}));
}

TEST_F(ManifestReaders, RaiseTheirCodedErrors) {
  struct Row {
    std::string label;
    const Reader* reader;
    std::string file;  // empty: the path names nothing
    std::string content;
    std::string code;
    std::string message_prefix;  // "<path>" stands for the path given
  };
  const std::vector<Row> rows = {
      {"missing yaml", &kYaml, "", "", "MANIFEST_FILE_NOT_FOUND",
       "Manifest file not found: <path>"},
      {"empty yaml", &kYaml, "plugin.yaml", "", "MANIFEST_INVALID_FORMAT",
       "Manifest file <path> must contain a YAML mapping"},
      {"comments only", &kYaml, "plugin.yaml", "# nothing\n", "MANIFEST_INVALID_FORMAT",
       "Manifest file <path> must contain a YAML mapping"},
      {"sequence", &kYaml, "plugin.yaml", "- a\n- b\n", "MANIFEST_INVALID_FORMAT",
       "Manifest file <path> must contain a YAML mapping"},
      {"scalar", &kYaml, "plugin.yaml", "weather\n", "MANIFEST_INVALID_FORMAT",
       "Manifest file <path> must contain a YAML mapping"},
      {"two documents", &kYaml, "plugin.yaml", "a: 1\n---\nb: 2\n", "MANIFEST_MALFORMED_YAML",
       "Malformed YAML in <path>: "},
      {"bad syntax", &kYaml, "plugin.yaml", "a: [1, 2\n", "MANIFEST_MALFORMED_YAML",
       "Malformed YAML in <path>: "},
      {"application tag", &kYaml, "plugin.yaml", "a: !!python/object:os.system x\n",
       "MANIFEST_MALFORMED_YAML", "Malformed YAML in <path>: "},
      {"invalid yaml manifest", &kYaml, "plugin.yaml", "name: weather_tools\n",
       "MANIFEST_VALIDATION_ERROR", "Manifest validation failed: "},
      {"missing project file", &kToml, "", "", "PYPROJECT_NOT_FOUND",
       "pyproject.toml not found: <path>"},
      {"bad toml", &kToml, "pyproject.toml", "[tool\nname = 1\n", "PYPROJECT_MALFORMED_TOML",
       "Malformed TOML in <path>: "},
      {"no tool", &kToml, "pyproject.toml", "[project]\nname = \"x\"\n",
       "PYPROJECT_NO_PLUGIN_SECTION", "No [tool.korvel.plugin] section in <path>"},
      {"korvel without plugin", &kToml, "pyproject.toml", "[tool.korvel]\nother = 1\n",
       "PYPROJECT_NO_PLUGIN_SECTION", "No [tool.korvel.plugin] section in <path>"},
      {"empty section", &kToml, "pyproject.toml", "[tool.korvel.plugin]\n",
       "PYPROJECT_NO_PLUGIN_SECTION", "No [tool.korvel.plugin] section in <path>"},
      {"false section", &kToml, "pyproject.toml", "[tool.korvel]\nplugin = false\n",
       "PYPROJECT_NO_PLUGIN_SECTION", "No [tool.korvel.plugin] section in <path>"},
      {"zero section", &kToml, "pyproject.toml", "[tool.korvel]\nplugin = 0\n",
       "PYPROJECT_NO_PLUGIN_SECTION", "No [tool.korvel.plugin] section in <path>"},
      {"nothing merged from the project table", &kToml, "pyproject.toml",
       "[project]\nname = \"weather_tools\"\nversion = \"1.0.0\"\n[tool.korvel.plugin]\n"
       "author = \"A\"\n",
       "MANIFEST_VALIDATION_ERROR", "Manifest validation failed: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path =
        row.file.empty() ? (dir_ / "absent" / "other.toml").string() : write(row.file, row.content);
    std::string prefix = row.message_prefix;
    if (const auto at = prefix.find("<path>"); at != std::string::npos) {
      prefix.replace(at, 6, path);
    }
    try {
      (*row.reader)(path);
      ADD_FAILURE() << "no error";
    } catch (const PluginManifestError& e) {
      EXPECT_EQ(e.code(), row.code);
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0U) << e.what();
      const bool caused = row.code == "MANIFEST_MALFORMED_YAML" ||
                          row.code == "PYPROJECT_MALFORMED_TOML" ||
                          row.code == "MANIFEST_VALIDATION_ERROR";
      bool nested = false;
      try {
        std::rethrow_if_nested(e);
      } catch (const std::exception& cause) {
        nested = true;
        EXPECT_NE(std::string(cause.what()), "");
      }
      EXPECT_EQ(nested, caused);
      if (row.code == "MANIFEST_VALIDATION_ERROR") {
        EXPECT_EQ(std::string(e.what()).find(path), std::string::npos) << "names no file";
      } else {
        EXPECT_EQ(e.details(), korvel::Value::object());
      }
    }
  }
}

TEST(ParseManifestDict, ReportsEveryFieldFailureWithTheValidationErrorAsCause) {
  Value document = weather_dict();
  document.erase("author");
  document["capabilities"] = {"teleport"};
  try {
    parse_manifest_dict(document);
    FAIL() << "no error";
  } catch (const PluginManifestError& e) {
    EXPECT_EQ(e.code(), "MANIFEST_VALIDATION_ERROR");
    ASSERT_EQ(e.details().size(), 1U);
    std::vector<std::string> fields;
    for (const auto& entry : e.details().at("errors")) {
      fields.push_back(entry.at("field").get<std::string>());
      EXPECT_FALSE(entry.at("message").get<std::string>().empty());
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"author", "capabilities[0]"}));
    try {
      std::rethrow_if_nested(e);
      FAIL() << "no cause";
    } catch (const ValidationError& cause) {
      EXPECT_EQ(cause.errors().size(), 2U);
    }
  }
  document = weather_dict();
  document["name"] = "ab";
  document.erase("author");
  document["capabilities"] = Value::array();
  try {
    parse_manifest_dict(document);
    FAIL() << "no error";
  } catch (const PluginManifestError& e) {
    const Value& errors = e.details().at("errors");
    ASSERT_EQ(errors.size(), 3U);
    EXPECT_EQ(errors[0], (Value{{"field", "name"},
                                {"message",
                                 "Plugin name 'ab' must be snake_case, 3-64 chars, "
                                 "start with lowercase letter"}}));
    EXPECT_EQ(errors[1].at("field"), "author");
    EXPECT_EQ(errors[2].at("field"), "capabilities");
  }
  for (const Value& not_a_map : {Value(nullptr), Value::array({1}), Value("weather")}) {
    SCOPED_TRACE(not_a_map.dump());
    EXPECT_THROW(parse_manifest_dict(not_a_map), TypeError);
  }
}

TEST_F(ManifestReaders, PassOtherFailuresThroughUnchanged) {
  struct Row {
    std::string label;
    const Reader* reader;
    std::string content;  // empty: the path names a folder
    std::function<void(const std::string&)> expect;
  };
  const auto raises_os_error = [](const Reader& reader) {
    return [&reader](const std::string& path) { EXPECT_THROW(reader(path), OSError); };
  };
  const auto raises = [](const Reader& reader, auto error) {
    return [&reader](const std::string& path) {
      try {
        reader(path);
        ADD_FAILURE() << "no error";
      } catch (const PluginManifestError& e) {
        ADD_FAILURE() << "converted: " << e.what();
      } catch (const decltype(error)&) {
      }
    };
  };
  const std::vector<Row> rows = {
      {"yaml folder", &kYaml, "", raises_os_error(kYaml)},
      {"toml folder", &kToml, "", raises_os_error(kToml)},
      {"yaml bad utf-8", &kYaml, "name: caf\xc3\n", raises(kYaml, ValueError(""))},
      {"toml bad utf-8", &kToml, "[tool.korvel.plugin]\nname = \"caf\xc3\"\n",
       raises(kToml, ValueError(""))},
      {"tool not a table", &kToml, "tool = \"x\"\n", raises(kToml, TypeError(""))},
      {"korvel not a table", &kToml, "[tool]\nkorvel = [1]\n", raises(kToml, TypeError(""))},
      {"plugin a list", &kToml, "[tool.korvel]\nplugin = [1]\n", raises(kToml, TypeError(""))},
      {"plugin a text", &kToml, "[tool.korvel]\nplugin = \"x\"\n", raises(kToml, TypeError(""))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string path;
    if (row.content.empty()) {
      path = (dir_ / "folder").string();
      fs::create_directories(path);
    } else {
      path = write(row.reader == &kYaml ? "plugin.yaml" : "pyproject.toml", row.content);
    }
    row.expect(path);
  }
}

// A path that leads to no regular file fails with the library's own error naming it, which a
// host's one handler for korvel::Exception sees; one that leads to nothing is a missing manifest.
TEST(ManifestReaderPaths, APathLeadingToNoFileRaisesOSErrorNamingItOrIsNotFound) {
  const std::pair<const Reader*, std::string> readers[] = {{&kYaml, "MANIFEST_FILE_NOT_FOUND"},
                                                           {&kToml, "PYPROJECT_NOT_FOUND"}};
  for (const auto& [reader, not_found] : readers) {
    const test_support::HostilePaths paths(reader == &kYaml ? ".yaml" : ".toml");
    for (const test_support::HostilePath& hostile : paths.all()) {
      SCOPED_TRACE(hostile.label + " read as " + not_found);
      try {
        (*reader)(hostile.path.string());
        ADD_FAILURE() << "read";
      } catch (const PluginManifestError& error) {
        EXPECT_TRUE(hostile.names_nothing()) << error.what();
        EXPECT_EQ(error.code(), not_found);
      } catch (const OSError& error) {
        EXPECT_FALSE(hostile.names_nothing()) << error.what();
        EXPECT_TRUE(
            std::string(error.what()).starts_with("cannot read file " + hostile.path.string()))
            << error.what();
      }
    }
  }
}

TEST_F(ManifestReaders, RefuseFilesOverTheSizeCap) {
  // A valid manifest padded with a comment to exactly `size` bytes.
  const auto padded = [&](const std::string& name, const std::string& manifest, std::size_t size) {
    std::string text = manifest + "#";
    text.append(size - text.size() - 1, 'x').push_back('\n');
    return write(name, text);
  };
  constexpr std::size_t kMiB = 1024 * 1024;
  EXPECT_NO_THROW(parse_yaml_manifest(padded("at.yaml", kWeatherYaml, kMiB)));
  EXPECT_NO_THROW(parse_pyproject_manifest(padded("at.toml", kWeatherToml, kMiB)));
  EXPECT_THROW(parse_yaml_manifest(padded("over.yaml", kWeatherYaml, kMiB + 1)), ValueError);
  EXPECT_THROW(parse_pyproject_manifest(padded("over.toml", kWeatherToml, kMiB + 1)), ValueError);

  const ManifestReadOptions small{.max_file_bytes = 64};
  const std::string yaml = write("plugin.yaml", kWeatherYaml);
  EXPECT_THROW(parse_yaml_manifest(yaml, small), ValueError);
  EXPECT_NO_THROW(parse_yaml_manifest(yaml, {.max_file_bytes = kMiB * 4}));
}

// The plugin section of kWeatherToml with `extra` written first in it, where a key of one part
// sits at level 4.
std::string weather_toml_with(const std::string& extra) {
  std::string text = kWeatherToml;
  const std::string section = "[tool.korvel.plugin]\n";
  text.insert(text.find(section) + section.size(), extra);
  return text;
}

TEST_F(ManifestReaders, RefuseNestingPastTheLimitBeforeParsing) {
  struct Row {
    std::string label;
    std::string extra;
    bool refused;
  };
  // At most 6 levels: the section's header gives 3.
  const std::vector<Row> rows = {
      {"dotted key at the limit", "x.y.z = 1\n", false},
      {"dotted key past it", "x.y.z.w = 1\n", true},
      {"arrays at the limit", "x = [[1], 2]\n", false},
      {"arrays past it", "x = [[[1]]]\n", true},
      {"inline tables at the limit", "x = { y = { z = 1 } }\n", false},
      {"inline table with a dotted key past it", "x = { y.z = { w = 1 } }\n", true},
      {"table in an array past it", "x = [1, { y = [2] }]\n", true},
      {"array over lines past it", "x = [ # [\n  1,\n  [[2]],\n]\n", true},
      {"header past it", "[tool.korvel.plugin.a.b.c.d]\nz = 1\n[tool.korvel.plugin]\n", true},
      {"array of tables past it", "[[tool.korvel.plugin.a.b.c]]\n[tool.korvel.plugin]\n", true},
      {"dots in a quoted key", "\"x.y.z.w\".'a.b.c' = 1\n", false},
      {"brackets and dots in strings", "x = \"[[[[ a.b.c.d \\\" [[[\"\ny = 'a.b.c.d[[['\n", false},
      {"comment", "# a.b.c.d.e = [[[[[\nx = 1 # [[[[[\n", false},
      {"lines of multi-line strings",
       R"(x = """
[a.b.c.d.e]
f.g.h.i = 1 \"""
"""
y = '''
[[[[[[
'''
)",
       false},
      {"key after a multi-line string closed by five quotes",
       "x = \"\"\"a\"\"\"\"\"\nv.w.x.y = 1\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = write("pyproject.toml", weather_toml_with(row.extra));
    try {
      const PluginManifest manifest = parse_pyproject_manifest(path, {.max_depth = 6});
      EXPECT_FALSE(row.refused);
      EXPECT_EQ(manifest.name, "weather_tools");
    } catch (const PluginManifestError& e) {
      EXPECT_TRUE(row.refused) << e.what();
      EXPECT_EQ(e.code(), "PYPROJECT_MALFORMED_TOML");
      EXPECT_EQ(
          std::string(e.what()).rfind("Malformed TOML in " + path +
                                          ": tables and arrays nested deeper than the "
                                          "limit of 6 levels (ManifestReadOptions::max_depth)",
                                      0),
          0U)
          << e.what();
    }
  }
}

TEST_F(ManifestReaders, RefuseADeepKeyHeaderOrArrayOfALargeFileWithTheirOwnError) {
  // 100,000 levels in a 200 KB file, well under the size cap: the TOML reader recurses once per
  // part or bracket and would exhaust the stack.
  std::string parts = "a";
  for (int i = 1; i < 100'000; ++i) parts += ".a";
  const std::string section = "[tool.korvel.plugin]\nname = \"weather\"\n";
  const std::vector<std::pair<std::string, std::string>> texts = {
      {section + parts + " = 1\n", "line 3, column 1"},
      {section + "[" + parts + "]\n", "line 3, column 1"},
      {section + "x = " + std::string(100'000, '[') + "\n", "line 3, column 513"},
  };
  for (const auto& [text, where] : texts) {
    SCOPED_TRACE(where);
    const std::string path = write("pyproject.toml", text);
    try {
      parse_pyproject_manifest(path);
      ADD_FAILURE() << "no error";
    } catch (const PluginManifestError& e) {
      EXPECT_EQ(e.code(), "PYPROJECT_MALFORMED_TOML");
      EXPECT_EQ(std::string(e.what()), "Malformed TOML in " + path +
                                           ": tables and arrays nested deeper than the limit of "
                                           "512 levels (ManifestReadOptions::max_depth) at " +
                                           where);
      EXPECT_THROW(std::rethrow_if_nested(e), ValueError);
    }
  }
  // The same limit holds for a YAML manifest.
  const std::string yaml = write("plugin.yaml", "name: weather\nx: [[[1]]]\n");
  try {
    parse_yaml_manifest(yaml, {.max_depth = 3});
    ADD_FAILURE() << "no error";
  } catch (const PluginManifestError& e) {
    EXPECT_EQ(e.code(), "MANIFEST_MALFORMED_YAML");
  }
}

}  // namespace
}  // namespace korvel::plugins
