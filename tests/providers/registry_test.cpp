#include "korvel/providers/registry.hpp"

#include <gtest/gtest.h>

#include "korvel/errors/provider.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/providers/factory.hpp"
#include "providers/fake_provider.hpp"

namespace korvel::providers {
namespace {

// A provider whose one constructor option "name" is required.
class NamedProvider : public test::FakeProvider {
 public:
  using FakeProvider::FakeProvider;
  static std::shared_ptr<LLMProvider> from_options(const Value& options) {
    return std::make_shared<NamedProvider>(as_string(at_key(options, "name")));
  }
};

class OtherProvider : public NamedProvider {
 public:
  using NamedProvider::NamedProvider;
  static std::shared_ptr<LLMProvider> from_options(const Value& options) {
    return std::make_shared<OtherProvider>(as_string(at_key(options, "name")));
  }
};

TEST(ProviderRegistry, UnknownNamesRaiseProviderNotFound) {
  ProviderRegistry registry;
  try {
    registry.get("nope");
    FAIL();
  } catch (const errors::ProviderNotFoundError& error) {
    EXPECT_STREQ(error.what(), "Provider 'nope' not found");
  }
  // A given registry is used alone, even when empty and the default one knows the name.
  EXPECT_THROW(create("openai", {{"api_key", "k"}}, &registry), errors::ProviderNotFoundError);
}

TEST(ProviderRegistry, CreateBuildsANewInstanceFromTheNamedOptions) {
  ProviderRegistry registry;
  register_("named", provider_class<NamedProvider>(), &registry);
  auto first = create("named", {{"name", "x"}}, &registry);
  auto second = create("named", {{"name", "y"}}, &registry);
  EXPECT_NE(first, second);
  EXPECT_EQ(dynamic_cast<NamedProvider&>(*second).name, "y");
  EXPECT_EQ(registry.get("named").type, host::type_ref<NamedProvider>());
  // The constructor's own error, not ProviderNotFoundError.
  EXPECT_THROW(create("named", nullptr, &registry), TypeError);
}

TEST(ProviderRegistry, ReRegisteringReplacesTheClassAndKeepsThePlace) {
  ProviderRegistry registry;
  registry.register_("a", provider_class<NamedProvider>());
  registry.register_("b", provider_class<NamedProvider>());
  registry.register_("a", provider_class<OtherProvider>());
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(dynamic_cast<OtherProvider*>(create("a", {{"name", "n"}}, &registry).get()), nullptr);
  registry.unregister("a");
  registry.register_("a", provider_class<NamedProvider>());
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"b", "a"}));
}

TEST(ProviderRegistry, TheDefaultRegistryIsOneObject) {
  EXPECT_EQ(&default_registry(), &default_registry());
}

}  // namespace
}  // namespace korvel::providers
