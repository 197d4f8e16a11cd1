#include "korvel/plugins/registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/plugins/errors.hpp"

namespace korvel::plugins {
namespace {

struct Named : Plugin {
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string version() const override { return "1.0.0"; }
  std::string name_;
};

using Names = std::vector<std::string>;

TEST(PluginRegistry, KeysByTheGivenNameAndReplacesInPlace) {
  PluginRegistry registry;
  auto first = std::make_shared<Named>("first");
  auto second = std::make_shared<Named>("second");
  registry.register_("a", first);
  registry.register_("b", second);
  registry.register_("a", second);  // replaces, keeps its place; the plugin's own name is unread
  EXPECT_EQ(registry.list(), (Names{"a", "b"}));
  EXPECT_EQ(registry.get("a").get(), second.get());
  EXPECT_TRUE(registry.contains("b"));

  registry.unregister("missing");  // silent
  registry.unregister("a");
  registry.register_("a", first);  // back at the end
  EXPECT_EQ(registry.list(), (Names{"b", "a"}));
  EXPECT_EQ(registry.get("a").get(), first.get());
}

TEST(PluginRegistry, AMissingNameRaisesTheRegistryErrorNotAPluginError) {
  const PluginRegistry registry;
  try {
    (void)registry.get("weather_tools");
    FAIL() << "expected RegistryError";
  } catch (const PluginError&) {
    FAIL() << "a plugin error was raised";
  } catch (const core::RegistryError& e) {
    EXPECT_EQ(e.code(), "REGISTRY_ERROR");
    EXPECT_STREQ(e.what(), "'weather_tools' is not registered");
  }
}

}  // namespace
}  // namespace korvel::plugins
