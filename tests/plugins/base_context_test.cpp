#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/plugins/base.hpp"
#include "korvel/plugins/context.hpp"

namespace korvel::plugins {
namespace {

struct Minimal : Plugin {
  std::string name() const override { return "minimal"; }
  std::string version() const override { return "1.0.0"; }
};
struct NameOnly : Plugin {
  std::string name() const override { return "half"; }
};
struct VersionOnly : Plugin {
  std::string version() const override { return "1.0.0"; }
};

// Keeps the context it was loaded with, to show what a plugin receives.
struct Keeper : Minimal {
  std::shared_ptr<PluginContext> seen;
  async::Task<void> on_load(PluginContext context) override {
    seen = std::make_shared<PluginContext>(std::move(context));
    co_return;
  }
};

async::Task<bool> run_every_hook(std::shared_ptr<Plugin> plugin, PluginContext context,
                                 std::shared_ptr<Registrar> registrar) {
  co_await plugin->on_load(std::move(context));
  co_await plugin->register_(std::move(registrar));
  co_await plugin->on_unload();
  co_return co_await plugin->health_check();
}

TEST(Plugin, NeedsOnlyNameAndVersionAndItsHooksAreNeutral) {
  static_assert(!std::is_abstract_v<Minimal>);
  static_assert(std::is_abstract_v<NameOnly>);
  static_assert(std::is_abstract_v<VersionOnly>);
  auto store = std::make_shared<RegistrationStore>();
  auto manifest = std::make_shared<const PluginManifest>(PluginManifest{.name = "minimal"});
  auto registrar = std::make_shared<Registrar>("minimal", store);
  PluginContext context(manifest, registrar, nullptr, nullptr, nullptr, nullptr, "", "");
  EXPECT_TRUE(async::run(run_every_hook(std::make_shared<Minimal>(), context, registrar)));
  EXPECT_TRUE(store->get_all_plugin_names().empty());
  EXPECT_TRUE(store->get_services("minimal").empty());
}

TEST(PluginContext, HandsBackTheVeryObjectsItWasGiven) {
  auto manifest = std::make_shared<const PluginManifest>(PluginManifest{.name = "weather_tools"});
  auto registrar =
      std::make_shared<Registrar>("weather_tools", std::make_shared<RegistrationStore>());
  auto container = std::make_shared<core::Container>();
  auto config = std::make_shared<const config::Config>();
  auto logger = std::make_shared<logging::Logger>("plugins.test");
  auto eventbus = std::make_shared<events::EventEmitter>();
  auto plugin = std::make_shared<Keeper>();
  async::run(plugin->on_load(PluginContext(manifest, registrar, container, config, logger, eventbus,
                                           "1.0.0", "production")));
  ASSERT_NE(plugin->seen, nullptr);
  const PluginContext& context = *plugin->seen;
  EXPECT_EQ(context.manifest().get(), manifest.get());
  EXPECT_EQ(context.registrar().get(), registrar.get());
  EXPECT_EQ(context.container().get(), container.get());
  EXPECT_EQ(context.config().get(), config.get());
  EXPECT_EQ(context.logger().get(), logger.get());
  EXPECT_EQ(context.eventbus().get(), eventbus.get());
  EXPECT_EQ(context.version(), "1.0.0");
  EXPECT_EQ(context.environment(), "production");
  EXPECT_EQ(context.name(), "weather_tools");
}

TEST(PluginContext, ReadsTheNameFromTheManifestAtEachCall) {
  auto manifest = std::make_shared<PluginManifest>(PluginManifest{.name = "first"});
  const PluginContext context(manifest, nullptr, nullptr, nullptr, nullptr, nullptr, "", "");
  EXPECT_EQ(context.name(), "first");
  manifest->name = "renamed";
  EXPECT_EQ(context.name(), "renamed");
  EXPECT_EQ(context.registrar(), nullptr);
  EXPECT_EQ(context.container(), nullptr);
  EXPECT_EQ(context.config(), nullptr);
  EXPECT_EQ(context.logger(), nullptr);
  EXPECT_EQ(context.eventbus(), nullptr);

  const PluginContext empty(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "", "");
  EXPECT_THROW((void)empty.name(), ValueError);
}

}  // namespace
}  // namespace korvel::plugins
