#include "korvel/plugins/errors.hpp"

#include <gtest/gtest.h>

#include "errors/coded_error_cases.hpp"

namespace korvel::plugins {
namespace {

using errors::testing::expect_coded;

static_assert(std::is_base_of_v<errors::KorvelError, PluginError>);
static_assert(std::is_base_of_v<PluginError, PluginManifestError>);
static_assert(std::is_base_of_v<PluginError, PluginValidationError>);
static_assert(std::is_base_of_v<PluginError, PluginNotFoundError>);
static_assert(std::is_base_of_v<PluginError, PluginRejectedError>);
static_assert(std::is_base_of_v<PluginError, PluginBlockedError>);
static_assert(!std::is_base_of_v<PluginRejectedError, PluginBlockedError>);
static_assert(!std::is_base_of_v<PluginBlockedError, PluginRejectedError>);
static_assert(!std::is_base_of_v<PluginManifestError, PluginValidationError>);

TEST(PluginErrors, CodesMessagesAndDetails) {
  expect_coded({
      {std::make_shared<PluginManifestError>("bad manifest"), "PluginManifestError",
       "UNKNOWN_ERROR", "bad manifest"},
      {std::make_shared<PluginValidationError>("bad", "CODE_X", korvel::Value{{"k", 1}}),
       "PluginValidationError",
       "CODE_X",
       "bad",
       {{"k", 1}}},
      {std::make_shared<PluginNotFoundError>("none"), "PluginNotFoundError", "UNKNOWN_ERROR",
       "none"},
      {std::make_shared<PluginRejectedError>("weather", "unsigned"),
       "PluginRejectedError",
       "PLUGIN_REJECTED",
       "Plugin 'weather' rejected: unsigned",
       {{"name", "weather"}, {"reason", "unsigned"}}},
      {std::make_shared<PluginRejectedError>("weather", ""),
       "PluginRejectedError",
       "PLUGIN_REJECTED",
       "Plugin 'weather' rejected: ",
       {{"name", "weather"}, {"reason", ""}}},
      // Names and reasons go in unchanged: the load order finds plugins by their quoted name.
      {std::make_shared<PluginBlockedError>("it's", "a: b"),
       "PluginBlockedError",
       "PLUGIN_BLOCKED",
       "Plugin 'it's' blocked: a: b",
       {{"name", "it's"}, {"reason", "a: b"}}},
  });
}

TEST(PluginErrors, OneHandlerCatchesTheFamilyAndSiblingsStayApart) {
  auto caught_as_plugin_error = [](auto&& raise) {
    try {
      raise();
    } catch (const PluginRejectedError&) {
      return std::string("rejected");
    } catch (const PluginError& e) {
      return std::string(e.class_name());
    }
    return std::string();
  };
  EXPECT_EQ(caught_as_plugin_error([] { throw PluginRejectedError("a", "b"); }), "rejected");
  EXPECT_EQ(caught_as_plugin_error([] { throw PluginBlockedError("a", "b"); }),
            "PluginBlockedError");
  EXPECT_EQ(caught_as_plugin_error([] { throw PluginManifestError("m"); }), "PluginManifestError");
}

}  // namespace
}  // namespace korvel::plugins
