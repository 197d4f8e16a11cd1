#include "korvel/runtime/model/metadata/registry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvel::runtime::model::metadata {
namespace {

using contracts::ModelCapability;
using contracts::ModelInfo;
using ModelPtr = ModelMetadataRegistry::ModelPtr;

ModelPtr model(ModelInfo info) { return std::make_shared<ModelInfo>(std::move(info)); }

std::vector<std::string> names(const std::vector<ModelPtr>& models) {
  std::vector<std::string> result;
  for (const ModelPtr& m : models) result.push_back(m->provider + "/" + m->name);
  return result;
}

using Names = std::vector<std::string>;

TEST(ModelMetadataRegistry, SameNameUnderTwoProvidersResolvesToTheFirstUntilItLeaves) {
  ModelMetadataRegistry registry;
  ModelPtr a = model({.name = "m", .provider = "A"});
  ModelPtr b = model({.name = "m", .provider = "B"});
  registry.register_(a);
  registry.register_(b);
  EXPECT_EQ(registry.get("m"), a);
  EXPECT_EQ(registry.get("m", "B"), b);

  registry.unregister("A", "m");
  EXPECT_EQ(registry.get("m"), b);
  EXPECT_EQ(registry.list_providers(), Names{"B"});
  registry.register_(a);  // A comes back after B
  EXPECT_EQ(registry.list_providers(), (Names{"B", "A"}));
}

TEST(ModelMetadataRegistry, LookupsMissSilently) {
  ModelMetadataRegistry registry;
  registry.register_(model({.name = "m", .provider = "A"}));
  registry.register_(model({.name = "other", .provider = "B"}));
  registry.unregister("A", "absent");
  registry.unregister("absent", "m");
  EXPECT_EQ(registry.list_providers(), (Names{"A", "B"}));
  EXPECT_EQ(registry.get("m", "B"), nullptr);  // no other provider is tried
  EXPECT_EQ(registry.get("absent"), nullptr);
  EXPECT_TRUE(registry.list_models({.provider = "absent"}).empty());
}

TEST(ModelMetadataRegistry, ReRegisteringReplacesInPlace) {
  ModelMetadataRegistry registry;
  registry.register_(model({.name = "first", .provider = "A"}));
  registry.register_(model({.name = "second", .provider = "A"}));
  ModelPtr replacement = model({.name = "first", .provider = "A", .description = "new"});
  registry.register_(replacement);
  auto listed = registry.list_models();
  EXPECT_EQ(names(listed), (Names{"A/first", "A/second"}));
  EXPECT_EQ(listed[0], replacement);
}

TEST(ModelMetadataRegistry, EmptyProviderIsAKeyForRecordsButMeansAnyInQueries) {
  ModelMetadataRegistry registry;
  registry.register_(model({.name = "local"}));
  registry.register_(model({.name = "remote", .provider = "A"}));
  EXPECT_EQ(registry.list_providers(), (Names{"", "A"}));
  EXPECT_EQ(names(registry.list_models({.provider = ""})), (Names{"/local", "A/remote"}));
  EXPECT_EQ(registry.get("remote", "")->provider, "A");
}

TEST(ModelMetadataRegistry, ListModelsFiltersByCapabilityAndDeprecation) {
  ModelMetadataRegistry registry;
  registry.register_(
      model({.name = "chat", .provider = "A", .capabilities = {ModelCapability::CHAT}}));
  registry.register_(model({.name = "old-chat",
                            .provider = "A",
                            .capabilities = {ModelCapability::CHAT},
                            .deprecated = true}));
  registry.register_(
      model({.name = "embed", .provider = "B", .capabilities = {ModelCapability::EMBEDDING}}));

  struct Case {
    ListModelsOptions options;
    Names expected;
  } cases[] = {
      {{}, {"A/chat", "B/embed"}},
      {{.include_deprecated = true}, {"A/chat", "A/old-chat", "B/embed"}},
      {{.capability = ModelCapability::CHAT}, {"A/chat"}},
      {{.capability = "chat"}, {"A/chat"}},
      {{.capability = "CHAT"}, {}},
      {{.capability = ""}, {"A/chat", "B/embed"}},
      {{.capability = "chat", .provider = "B"}, {}},
      {{.provider = "B"}, {"B/embed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.capability.text() + " @" + c.options.provider);
    EXPECT_EQ(names(registry.list_models(c.options)), c.expected);
  }
}

TEST(ModelMetadataRegistry, SearchIsCaseInsensitiveOverNameDisplayNameAndDescription) {
  ModelMetadataRegistry registry;
  registry.register_(
      model({.name = "gpt-4", .provider = "A", .capabilities = {ModelCapability::CHAT}}));
  registry.register_(model({.name = "x1", .display_name = "Sonnet Große", .provider = "B"}));
  registry.register_(model(
      {.name = "x2", .provider = "B", .description = "Retired vision model", .deprecated = true}));
  registry.register_(model({.name = "x3", .provider = "C", .description = "caf\xe9 \xff"}));

  struct Case {
    std::string query;
    contracts::CapabilityName capability;
    Names expected;
  } cases[] = {
      {"GPT", {}, {"A/gpt-4"}},
      {"große", {}, {"B/x1"}},
      {"GROSSE", {}, {}},        // lower-casing, not case folding
      {"VISION", {}, {"B/x2"}},  // deprecated models are found
      {"", {}, {"A/gpt-4", "B/x1", "B/x2", "C/x3"}},
      {"CAF", {}, {"C/x3"}},  // ill-formed bytes in an entry or a query never raise
      {"\xff", {}, {"C/x3"}},
      {"", ModelCapability::CHAT, {"A/gpt-4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(names(registry.search(c.query, c.capability)), c.expected);
  }
}

TEST(ModelMetadataRegistry, UpdateMetricsHalvesTowardsEachNewSampleOnTheSharedRecord) {
  ModelMetadataRegistry registry;
  ModelPtr info = model({.name = "m", .provider = "A"});
  registry.register_(info);

  registry.update_metrics("m", "A", 100);
  EXPECT_EQ(info->avg_latency_ms, 100.0);
  EXPECT_EQ(info->avg_first_token_ms, std::nullopt);
  registry.update_metrics("m", "", 200, {.first_token_ms = 40});
  registry.update_metrics("m", "A", 300, {.first_token_ms = 0, .success = false});
  EXPECT_EQ(info->avg_latency_ms, 225.0);
  EXPECT_EQ(info->avg_first_token_ms, 20.0);

  registry.update_metrics("absent", "A", 1);
  registry.update_metrics("m", "B", 1);
  EXPECT_EQ(info->avg_latency_ms, 225.0);
}

TEST(ModelMetadataRegistry, UpdateMetricsLeavesOutSamplesThatAreNoFiniteNumber) {
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    ModelMetadataRegistry registry;
    ModelPtr info = model({.name = "m", .provider = "A"});
    registry.register_(info);
    registry.update_metrics("m", "A", bad, {.first_token_ms = bad});
    EXPECT_EQ(info->avg_latency_ms, std::nullopt);
    EXPECT_EQ(info->avg_first_token_ms, std::nullopt);
    registry.update_metrics("m", "A", 100, {.first_token_ms = 40});
    registry.update_metrics("m", "A", bad, {.first_token_ms = bad});
    EXPECT_EQ(info->avg_latency_ms, 100.0);
    EXPECT_EQ(info->avg_first_token_ms, 40.0);
  }
}

}  // namespace
}  // namespace korvel::runtime::model::metadata
