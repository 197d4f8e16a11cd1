#include "korvel/core/registry.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "korvel/host/value.hpp"

namespace korvel::core {
namespace {

TEST(Registry, KeepsFirstPositionOnReplaceAndMovesReRegisteredNamesLast) {
  Registry<int> registry;
  registry.register_("a", 1);
  registry.register_("b", 2);
  registry.register_("a", 3);
  EXPECT_EQ(registry.get("a"), 3);
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"a", "b"}));

  registry.unregister("a");
  registry.unregister("missing");  // ignored
  registry.register_("a", 4);
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"b", "a"}));
}

TEST(Registry, ReferencesFromGetSurviveRemovalOfOtherNames) {
  Registry<std::string> registry;
  for (int i = 0; i < 100; ++i) registry.register_(std::to_string(i), "item " + std::to_string(i));
  const std::string& last = registry.get("99");
  for (int i = 0; i < 99; ++i) registry.unregister(std::to_string(i));
  EXPECT_EQ(last, "item 99");
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"99"}));
}

TEST(Registry, NamesAreExactAndAnyItemIsAccepted) {
  Registry<std::shared_ptr<int>> registry;
  registry.register_("", std::make_shared<int>(1));
  registry.register_("none", nullptr);
  registry.register_("Alpha", std::make_shared<int>(2));
  EXPECT_TRUE(registry.contains(""));
  EXPECT_TRUE(registry.contains("none"));
  EXPECT_EQ(registry.get("none"), nullptr);
  EXPECT_FALSE(registry.contains("alpha"));
  registry.unregister("");
  EXPECT_FALSE(registry.contains(""));
}

TEST(Registry, ListIsACopy) {
  Registry<int> registry;
  registry.register_("a", 1);
  auto names = registry.list();
  names.push_back("b");
  registry.register_("c", 2);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"a", "c"}));
}

void expect_registry_error(const RegistryError& error, const std::string& message) {
  EXPECT_EQ(error.what(), message);
  EXPECT_EQ(error.code(), "REGISTRY_ERROR");
  EXPECT_EQ(error.details(), (Value{{"message", message}}));
  EXPECT_EQ(error.class_name(), "RegistryError");
}

TEST(Registry, MissingNameRaisesRegistryError) {
  Registry<int> registry;
  EXPECT_TRUE(registry.list().empty());
  EXPECT_FALSE(registry.contains("alpha"));
  try {
    registry.get("alpha");
    FAIL() << "expected RegistryError";
  } catch (const RegistryError& e) {
    expect_registry_error(e, "'alpha' is not registered");
  }
  // The name stands between the message's quotes as it is.
  for (const std::string name : {"it's", "a\nb"}) {
    SCOPED_TRACE(name);
    try {
      registry.get(name);
      FAIL() << "expected RegistryError";
    } catch (const RegistryError& e) {
      expect_registry_error(e, "'" + name + "' is not registered");
    }
  }
  expect_registry_error(RegistryError(), "Registry operation failed");
}

// A derived registry reaches the items and turns the generic error into its own.
class NumberRegistry : public Registry<int> {
 public:
  const int& get(const std::string& name) const override {
    try {
      return Registry::get(name);
    } catch (const RegistryError&) {
      throw KeyError(name);
    }
  }
  std::size_t count() const { return items_.size(); }
};

TEST(Registry, DerivedRegistriesReachItemsAndConvertTheError) {
  NumberRegistry numbers;
  numbers.register_("one", 1);
  EXPECT_EQ(numbers.count(), 1u);
  const Registry<int>& base = numbers;
  EXPECT_THROW(base.get("two"), KeyError);
}

}  // namespace
}  // namespace korvel::core
