#include "korvel/capabilities/sync.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/errors/provider.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/providers/factory.hpp"
#include "support/log_records.hpp"

namespace korvel::capabilities {
namespace {

providers::ProviderClass declaring(std::vector<std::string> capabilities) {
  return {.capabilities = std::move(capabilities)};
}

// A provider registry that has lost one provider between listing and lookup.
class LosingRegistry : public providers::ProviderRegistry {
 public:
  const providers::ProviderClass& get(const std::string& name) const override {
    if (name == "lost") throw errors::ProviderNotFoundError(name);
    return ProviderRegistry::get(name);
  }
};

TEST(ProviderSync, RegistersDeclaredCapabilitiesOnceForTheEarliestProvider) {
  LosingRegistry providers;
  providers.register_("lost", declaring({"lost_cap"}));
  providers.register_("alpha", declaring({"chat", "embedding", "chat", "ocr", "Chat", "rerank"}));
  providers.register_("beta", declaring({"chat", "moderation"}));
  CapabilityRegistry capabilities;
  auto host_entry = std::make_shared<ImplementationEntry>(ImplementationEntry{.name = "mine"});
  capabilities.register_(
      std::make_shared<CapabilityDescriptor>(CapabilityDescriptor{.name = "moderation"}),
      std::make_shared<ImplementationList>(ImplementationList{host_entry}));
  std::vector<std::string> announced;
  capabilities.on_event(
      [&](const std::string&, Value& data) { announced.push_back(data["capability_name"]); });
  logging::LogCapture capture;

  sync_from_provider_registry(capabilities, providers);

  EXPECT_EQ(announced, (std::vector<std::string>{"chat", "embedding", "ocr", "Chat", "rerank"}));
  EXPECT_EQ(test_support::messages_from(capture, "korvel.capabilities.sync").size(), 1u);
  const std::vector<std::pair<std::string, CapabilityCategory>> categories = {
      {"chat", CapabilityCategory::LANGUAGE_MODEL},
      {"embedding", CapabilityCategory::EMBEDDING},
      {"ocr", CapabilityCategory::LANGUAGE_MODEL},
      {"Chat", CapabilityCategory::LANGUAGE_MODEL},
      {"rerank", CapabilityCategory::EMBEDDING}};
  for (const auto& [name, category] : categories) {
    SCOPED_TRACE(name);
    const auto& descriptor = capabilities.get(name);
    EXPECT_EQ(descriptor->category, category);
    EXPECT_EQ(descriptor->version, "1.0.0");
    EXPECT_EQ(descriptor->owner, "alpha");
    EXPECT_EQ(descriptor->description, name + " capability from alpha");
    const auto& entries = *capabilities.get_implementations(name);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->name, "alpha");
    EXPECT_EQ(entries[0]->plugin, "alpha");
    EXPECT_EQ(entries[0]->health.status, HealthState::HEALTHY);
    EXPECT_FALSE(entries[0]->health.last_check.has_value());
    EXPECT_NE(std::any_cast<providers::ProviderClass>(&entries[0]->implementation), nullptr);
  }
  EXPECT_EQ(capabilities.get_implementations("moderation")->front(), host_entry);

  announced.clear();
  sync_from_provider_registry(capabilities, providers);
  EXPECT_TRUE(announced.empty());
}

TEST(ProviderSync, TheBuiltInProvidersDeclareNothing) {
  CapabilityRegistry capabilities;
  sync_from_provider_registry(capabilities, providers::ProviderRegistry{});
  sync_from_provider_registry(capabilities, providers::default_registry());
  EXPECT_TRUE(capabilities.list().empty());
}

}  // namespace
}  // namespace korvel::capabilities
