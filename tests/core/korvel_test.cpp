#include "korvel/korvel.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <type_traits>

namespace {

// The package root publishes the defining classes themselves, not copies.
static_assert(std::is_same_v<korvel::KorvelError, korvel::errors::KorvelError>);
static_assert(std::is_same_v<korvel::LifecycleManager, korvel::core::LifecycleManager>);
static_assert(std::is_same_v<korvel::LifecycleState, korvel::core::LifecycleState>);
static_assert(std::is_same_v<korvel::Message, korvel::core::Message>);
static_assert(std::is_same_v<korvel::Registry<int>, korvel::core::Registry<int>>);
static_assert(std::is_same_v<korvel::ToolCall, korvel::core::ToolCall>);
static_assert(std::is_same_v<korvel::ToolResult, korvel::core::ToolResult>);
static_assert(std::is_same_v<korvel::Config, korvel::config::Config>);
static_assert(std::is_same_v<korvel::ConfigLoader, korvel::config::ConfigLoader>);
static_assert(std::is_same_v<korvel::Event, korvel::events::Event>);
static_assert(std::is_same_v<korvel::EventEmitter, korvel::events::EventEmitter>);
static_assert(std::is_same_v<korvel::Logger, korvel::logging::Logger>);
static_assert(std::is_same_v<korvel::Engine, korvel::core::Engine>);
static_assert(std::is_same_v<korvel::MemoryBackend, korvel::memory::backend::MemoryBackend>);
static_assert(std::is_same_v<korvel::Plugin, korvel::plugins::Plugin>);
static_assert(std::is_same_v<korvel::PluginManager, korvel::plugins::PluginManager>);
static_assert(std::is_same_v<korvel::PluginRegistry, korvel::plugins::PluginRegistry>);
// One handler sees every failure the library reports: its coded errors and the ordinary ones.
static_assert(std::is_base_of_v<korvel::Exception, korvel::KorvelError>);
static_assert(std::is_base_of_v<korvel::Exception, korvel::ValueError>);
static_assert(std::is_same_v<korvel::Exception, korvel::host::Exception>);

TEST(PackageRoot, PublishesTheCompiledVersion) {
  const std::string_view text = korvel::version();
  EXPECT_NE(text, "0.0.0+unknown");
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text.front())));
  EXPECT_NE(text.find('.'), std::string_view::npos);
}

}  // namespace
