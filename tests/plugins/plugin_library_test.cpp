// The road of a plugin shipped as a library: its folder holds the manifest and the shared
// library; discovery finds the folder, the host loads the library, whose entry point then wins
// the merge, builds the plugin from its "module:Class" reference, and an engine applies it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/config/base.hpp"
#include "korvel/core/engine/engine.hpp"
#include "korvel/host/imports.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/plugins/base.hpp"
#include "korvel/plugins/context.hpp"
#include "korvel/plugins/discovery.hpp"
#include "korvel/plugins/parser.hpp"
#include "korvel/plugins/registration.hpp"

namespace korvel::plugins {
namespace {

namespace fs = std::filesystem;

DiscoveredPluginPtr find_named(const std::vector<DiscoveredPluginPtr>& plugins,
                               const std::string& name) {
  const auto it = std::find_if(plugins.begin(), plugins.end(),
                               [&](const auto& plugin) { return plugin->name == name; });
  return it == plugins.end() ? nullptr : *it;
}

// The shared library lying beside a manifest, as a host would pick it.
fs::path library_beside(const std::string& manifest_path) {
  for (const auto& entry : fs::directory_iterator(fs::path(manifest_path).parent_path())) {
    if (entry.path().extension() == ".so") return entry.path();
  }
  return {};
}

async::Task<bool> load_register_and_check(std::shared_ptr<Plugin> plugin, PluginContext context,
                                          std::shared_ptr<Registrar> registrar) {
  co_await plugin->on_load(std::move(context));
  co_await plugin->register_(std::move(registrar));
  co_return co_await plugin->health_check();
}

class PluginLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvel-plugin-library-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const fs::path folder = root_ / "weather_tools";
    fs::create_directories(folder);
    fs::copy_file(KORVEL_WEATHER_TOOLS_MANIFEST, folder / "plugin.yaml");
    fs::copy_file(KORVEL_WEATHER_TOOLS_LIBRARY,
                  folder / fs::path(KORVEL_WEATHER_TOOLS_LIBRARY).filename());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(PluginLibrary, IsFoundInItsFolderLoadedBuiltAndRun) {
  logging::LogCapture quiet;  // the default group may hold duplicates of other tests
  DiscoveryManager discovery({root_.string()});
  const auto registered = host::entry_points(ENTRY_POINT_GROUP);
  const bool loaded_already =
      std::any_of(registered.begin(), registered.end(),
                  [](const host::EntryPoint& entry) { return entry.name == "weather_tools"; });
  if (!loaded_already) {  // a program that runs every test at once may have loaded it
    const auto from_folder = find_named(discovery.discover(), "weather_tools");
    ASSERT_NE(from_folder, nullptr);
    EXPECT_EQ(from_folder->source, DiscoverySource::FOLDER_SCAN);
    EXPECT_EQ(from_folder->version, "1.4.0");
  }

  DiscoveredPluginPtr found = find_named(scan_folder(root_.string()), "weather_tools");
  ASSERT_NE(found, nullptr);
  ASSERT_TRUE(found->manifest_path);
  const fs::path library = library_beside(*found->manifest_path);
  ASSERT_FALSE(library.empty());
  host::load_library(library.string());

  discovery.clear();
  const auto from_entry_point = find_named(discovery.discover(), "weather_tools");
  ASSERT_NE(from_entry_point, nullptr);
  EXPECT_EQ(from_entry_point->source, DiscoverySource::ENTRY_POINT);
  EXPECT_EQ(from_entry_point->version, "0.0.0");
  EXPECT_EQ(from_entry_point->entry_point, "weather_tools.plugin:WeatherToolsPlugin");

  const host::ClassInfo info = host::resolve_class(from_entry_point->entry_point);
  const auto* make = info.factory_as<PluginFactory>();
  ASSERT_NE(make, nullptr);
  const std::shared_ptr<Plugin> plugin = (*make)();
  EXPECT_EQ(plugin->name(), "weather_tools");
  EXPECT_EQ(plugin->version(), "1.4.0");

  auto manifest =
      std::make_shared<const PluginManifest>(parse_yaml_manifest(*found->manifest_path));
  auto store = std::make_shared<RegistrationStore>();
  auto registrar = std::make_shared<Registrar>(plugin->name(), store);
  PluginContext context(manifest, registrar, nullptr, nullptr, nullptr, nullptr, "1.0.0",
                        "staging");
  EXPECT_TRUE(async::run(load_register_and_check(plugin, context, registrar)));
  const auto commands = store->get_commands("weather_tools");
  ASSERT_EQ(commands.size(), 1U);
  EXPECT_EQ(commands[0]->name, "weather.forecast");
  EXPECT_EQ(async::run((*commands[0]->handler)(Value{{"city", "Oslo"}})),
            (Value{{"city", "Oslo"}, {"forecast", "sunny"}, {"environment", "staging"}}));

  // A host that found the plugin this way hands a fresh instance to its engine, whose start
  // applies it.
  auto settings = std::make_shared<config::Config>();
  settings->logging.level = "CRITICAL";
  core::Engine engine({.config = settings});
  engine.load_plugin((*make)());
  async::run(engine.start());
  const auto applied = engine.plugins().commands("weather_tools");
  ASSERT_EQ(applied.size(), 1U);
  EXPECT_EQ(applied[0]->name, "weather.forecast");
  async::run(engine.stop());
}

}  // namespace
}  // namespace korvel::plugins
