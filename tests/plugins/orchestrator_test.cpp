#include "korvel/plugins/orchestrator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/plugins/dependency.hpp"
#include "korvel/plugins/validator.hpp"
#include "plugins/manifest_builder.hpp"

namespace korvel::plugins {
namespace {

using Names = std::vector<std::string>;
using S = PluginState;

using testing::plugin;

PluginManifest bounded(std::string name, std::string min_version,
                       std::optional<std::string> max_version) {
  PluginManifest manifest = plugin(std::move(name));
  manifest.min_version = std::move(min_version);
  manifest.max_version = std::move(max_version);
  return manifest;
}

struct Outcome {
  S state;
  std::optional<std::string> error = std::nullopt;
};

// One call of compute_load_order over `plugins` registered in order, with the order it gives
// and each named plugin's state and reason.
struct Scenario {
  std::string label;
  std::vector<PluginManifest> plugins;
  Names order;
  std::vector<std::pair<std::string, Outcome>> outcomes;
};

TEST(PluginOrchestrator, OrdersWhatIsSoundAndBlocksEveryPluginThatLacksADependency) {
  const std::string circular = "circular dependency";
  const std::vector<Scenario> scenarios = {
      {"nothing registered", {}, {}, {}},
      {"a dependency first",
       {plugin("beta", {{"alpha", "*"}}), plugin("alpha")},
       {"alpha", "beta"},
       {{"alpha", {S::DEPS_CHECKED}}, {"beta", {S::DEPS_CHECKED}}}},
      {"priority among the ready, then registration order",
       {plugin("first"), plugin("urgent", {}, PluginPriority::CRITICAL), plugin("third")},
       {"urgent", "first", "third"},
       {}},
      {"a missing dependency",
       {plugin("alpha", {{"ghost", "*"}}), plugin("beta")},
       {"beta"},
       {{"alpha", {S::BLOCKED, "Plugin 'alpha' requires missing 'ghost'"}}}},
      {"a dependency rejected for the engine version",
       {bounded("old", "0.1.0", "0.9.0"), plugin("user", {{"old", "*"}})},
       {},
       {{"old", {S::REJECTED, "max_version 0.9.0 is lower than engine version 1.4.0"}},
        {"user", {S::BLOCKED, "Plugin 'user' requires missing 'old'"}}}},
      // The requirer is blocked, not the first name found in the text.
      {"a name inside another",
       {plugin("abc"), plugin("abc_ext", {{"ghost", "*"}})},
       {"abc"},
       {{"abc", {S::DEPS_CHECKED}},
        {"abc_ext", {S::BLOCKED, "Plugin 'abc_ext' requires missing 'ghost'"}}}},
      {"a version mismatch blocks the dependent, registered after its dependency",
       {plugin("cache", {}, PluginPriority::NORMAL, "1.4.0"),
        plugin("auth", {{"cache", ">=2.0.0"}})},
       {"cache"},
       {{"cache", {S::DEPS_CHECKED}},
        {"auth", {S::BLOCKED, "Plugin 'auth' requires 'cache' >=2.0.0, but found 1.4.0"}}}},
      // Blocking reaches every plugin down the chain, whatever the registration order.
      {"the dependents of a blocked plugin",
       {plugin("top", {{"mid", "*"}}), plugin("mid", {{"ghost", "*"}}),
        plugin("low", {{"top", "^1"}}), plugin("free")},
       {"free"},
       {{"mid", {S::BLOCKED, "Plugin 'mid' requires missing 'ghost'"}},
        {"top", {S::BLOCKED, "Plugin 'top' requires missing 'mid'"}},
        {"low", {S::BLOCKED, "Plugin 'low' requires missing 'top'"}}}},
      // A constraint that cannot be read is its plugin's fault alone, as a bad version is.
      {"constraints that cannot be read",
       {plugin("core"), plugin("short", {{"core", ">=2"}}), plugin("loose", {{"core", "~1.x"}}),
        plugin("early", {{"core", ">=1.0.0-rc1"}}), plugin("sound", {{"core", ">=1.0.0"}}),
        plugin("above", {{"short", "*"}})},
       {"core", "sound"},
       {{"short",
         {S::BLOCKED,
          "Plugin 'short' requires 'core' >=2, which cannot be checked "
          "against 1.0.0: Invalid semver: 2"}},
        {"loose",
         {S::BLOCKED,
          "Plugin 'loose' requires 'core' ~1.x, which cannot be checked "
          "against 1.0.0: invalid literal for int() with base 10: 'x'"}},
        {"early",
         {S::BLOCKED,
          "Plugin 'early' requires 'core' >=1.0.0-rc1, which cannot be "
          "checked against 1.0.0: invalid literal for int() with base 10: "
          "'0-rc1'"}},
        {"above", {S::BLOCKED, "Plugin 'above' requires missing 'short'"}}}},
      {"two texts about one plugin: the first is its reason",
       {plugin("alpha", {{"ghost", "*"}, {"phantom", "*"}})},
       {},
       {{"alpha", {S::BLOCKED, "Plugin 'alpha' requires missing 'ghost'"}}}},
      {"a cycle beside an independent plugin",
       {plugin("alpha", {{"beta", "*"}}), plugin("beta", {{"alpha", "*"}}), plugin("gamma")},
       {"gamma"},
       {{"alpha", {S::BLOCKED, circular}},
        {"beta", {S::BLOCKED, circular}},
        {"gamma", {S::DEPS_CHECKED}}}},
      {"a plugin that requires a cycle member",
       {plugin("alpha", {{"beta", "*"}}), plugin("beta", {{"alpha", "*"}}),
        plugin("delta", {{"alpha", "*"}}), plugin("gamma")},
       {"gamma"},
       {{"delta", {S::BLOCKED, "Plugin 'delta' requires missing 'alpha'"}}}},
      // Every cycle goes in one call; the rest is ordered.
      {"two separate cycles",
       {plugin("x", {{"y", "*"}}), plugin("y", {{"x", "*"}}), plugin("p", {{"q", "*"}}),
        plugin("q", {{"p", "*"}}), plugin("solo", {{"self", "*"}}), plugin("self", {{"self", "*"}}),
        plugin("rest")},
       {"rest"},
       {{"x", {S::BLOCKED, circular}},
        {"q", {S::BLOCKED, circular}},
        {"self", {S::BLOCKED, circular}},
        {"solo", {S::BLOCKED, "Plugin 'solo' requires missing 'self'"}},
        {"rest", {S::DEPS_CHECKED}}}},
      {"only cycles", {plugin("x", {{"y", "*"}}), plugin("y", {{"x", "*"}})}, {}, {}},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.label);
    PluginOrchestrator orchestrator("1.4.0");
    for (const auto& manifest : scenario.plugins) orchestrator.register_manifest(manifest);
    EXPECT_EQ(orchestrator.compute_load_order(), scenario.order);
    Names left = orchestrator.list_manifests();  // nothing else is left
    Names ordered = scenario.order;
    std::sort(left.begin(), left.end());
    std::sort(ordered.begin(), ordered.end());
    EXPECT_EQ(left, ordered);
    for (const auto& [name, outcome] : scenario.outcomes) {
      SCOPED_TRACE(name);
      const auto status = orchestrator.get_status(name);
      ASSERT_TRUE(status.has_value());
      EXPECT_EQ(status->state, outcome.state);
      EXPECT_EQ(status->error, outcome.error);
    }
    // Every plugin is accounted for: in the order and deps_checked, or out with a reason.
    const auto all = orchestrator.all_status();
    ASSERT_EQ(all.size(), scenario.plugins.size());
    for (const auto& status : all) {
      const bool ordered = std::find(scenario.order.begin(), scenario.order.end(), status.name) !=
                           scenario.order.end();
      EXPECT_EQ(status.state == S::DEPS_CHECKED, ordered) << status.name;
      EXPECT_EQ(status.error.has_value(), !ordered) << status.name;
      EXPECT_EQ(status.version.empty(), !ordered) << status.name;
    }
  }
}

TEST(PluginOrchestrator, RejectsOnTheEngineVersionWithEveryReason) {
  PluginOrchestrator orchestrator("1.4.0");
  orchestrator.register_manifest(bounded("wide", "1.0.0", "2.0.0"));
  orchestrator.register_manifest(bounded("neither", "2.0.0", "1.0.0"));
  // A bound that does not read rejects its plugin with the reader's message; the rest goes on.
  orchestrator.register_manifest(bounded("garbled", "1.0.0", "2.0.0-rc1"));
  orchestrator.register_manifest(bounded("short", "1.2", std::nullopt));
  EXPECT_EQ(orchestrator.compute_load_order(), (Names{"wide"}));
  EXPECT_EQ(orchestrator.get_status("wide"),
            (PluginStatus{.name = "wide", .state = S::DEPS_CHECKED, .version = "1.0.0"}));
  EXPECT_EQ(orchestrator.get_status("neither"),
            (PluginStatus{.name = "neither",
                          .state = S::REJECTED,
                          .error = "min_version 2.0.0 is higher than engine version 1.4.0; "
                                   "max_version 1.0.0 is lower than engine version 1.4.0"}));
  EXPECT_EQ(orchestrator.get_status("garbled")->state, S::REJECTED);
  EXPECT_EQ(orchestrator.get_status("garbled")->error,
            "invalid literal for int() with base 10: '0-rc1'");
  EXPECT_EQ(orchestrator.get_status("short")->error, "list index out of range");
  EXPECT_EQ(orchestrator.get_status("never"), std::nullopt);

  // The engine's own version is not a plugin's fault: it raises and judges nothing.
  PluginOrchestrator unreadable("1.x");
  unreadable.register_manifest(plugin("wide"));
  EXPECT_THROW(unreadable.compute_load_order(), host::ValueError);
  EXPECT_EQ(unreadable.get_status("wide")->state, S::DISCOVERED);
}

TEST(PluginOrchestrator, LaterCallsAdvanceOnlyWhatIsNewAndReRegistrationStartsAfresh) {
  PluginOrchestrator orchestrator("1.4.0");
  EXPECT_TRUE(orchestrator.compute_load_order().empty());
  EXPECT_TRUE(orchestrator.all_status().empty());
  orchestrator.register_manifest(plugin("alpha"));
  orchestrator.register_manifest(plugin("beta", {{"ghost", "*"}}));
  orchestrator.register_manifest(plugin("gamma"));
  EXPECT_EQ(orchestrator.compute_load_order(), (Names{"alpha", "gamma"}));
  EXPECT_EQ(orchestrator.compute_load_order(), (Names{"alpha", "gamma"}));  // nothing moves
  EXPECT_EQ(orchestrator.get_status("alpha")->state, S::DEPS_CHECKED);

  // The result is the kept list until the next call replaces it.
  std::vector<std::string>& order = orchestrator.compute_load_order();
  order.push_back("added");
  EXPECT_EQ(orchestrator.compute_load_order(), (Names{"alpha", "gamma"}));

  // Registered again: a fresh machine, the old reason kept; a plugin that had fallen out comes
  // back at the end of the running but keeps its first place among the statuses.
  orchestrator.register_manifest(plugin("beta"));
  orchestrator.register_manifest(plugin("alpha", {}, PluginPriority::NORMAL, "1.1.0"));
  EXPECT_EQ(orchestrator.get_status("beta"),
            (PluginStatus{.name = "beta",
                          .state = S::DISCOVERED,
                          .version = "1.0.0",
                          .error = "Plugin 'beta' requires missing 'ghost'"}));
  EXPECT_EQ(orchestrator.list_manifests(), (Names{"alpha", "gamma", "beta"}));
  EXPECT_EQ(orchestrator.compute_load_order(), (Names{"alpha", "gamma", "beta"}));
  Names statuses;
  for (const auto& status : orchestrator.all_status()) statuses.push_back(status.name);
  EXPECT_EQ(statuses, (Names{"alpha", "beta", "gamma"}));
  EXPECT_EQ(orchestrator.get_status("alpha")->version, "1.1.0");
}

TEST(PluginOrchestrator, ACycleThroughAPluginOrderedEarlierRaisesTheRefusedMove) {
  PluginOrchestrator orchestrator("1.4.0");
  orchestrator.register_manifest(plugin("alpha"));
  orchestrator.register_manifest(plugin("beta", {{"alpha", "*"}}));
  EXPECT_EQ(orchestrator.compute_load_order(), (Names{"alpha", "beta"}));
  orchestrator.register_manifest(plugin("alpha", {{"beta", "*"}}));
  EXPECT_THROW(orchestrator.compute_load_order(), InvalidStateTransitionError);
  EXPECT_EQ(orchestrator.get_status("alpha")->state, S::BLOCKED);  // what was done stays
  EXPECT_EQ(orchestrator.get_status("beta")->state, S::DEPS_CHECKED);
}

TEST(PluginOrchestrator, KeepsItsStoreHealthAndPolicyForTheHost) {
  PluginOrchestrator plain("1.0.0");
  EXPECT_EQ(plain.policy(), PermissionPolicy{});
  EXPECT_EQ(plain.store(), plain.store());
  EXPECT_TRUE(plain.store()->get_all_plugin_names().empty());
  EXPECT_EQ(&plain.health(), &plain.health());
  PluginOrchestrator strict("1.0.0", PermissionPolicy{.mode = SecurityMode::STRICT});
  EXPECT_EQ(strict.policy().mode, SecurityMode::STRICT);
}

// On random sets of up to 500 plugins (missing dependencies, version mismatches, engine-version
// refusals, cycles), whatever is ordered has every dependency it declared ordered before it and
// satisfied, and whatever is left out has a true reason.
TEST(PluginOrchestrator, NothingOrderedLacksADependencyOnRandomSets) {
  constexpr PluginPriority priorities[] = {PluginPriority::CRITICAL, PluginPriority::HIGH,
                                           PluginPriority::NORMAL, PluginPriority::LOW,
                                           PluginPriority::DECORATIVE};
  const char* constraints[] = {"*", ">=1.0.0", "^2", "~1.1", "<1.5.0"};
  const char* versions[] = {"1.0.0", "1.1.3", "2.0.0", "0.9.0"};
  const char* minimums[] = {"1.0.0", "1.0.0", "1.0.0", "2.0.0", "1.x"};
  std::mt19937 random(20261219);
  for (int round = 0; round < 60; ++round) {
    const std::size_t size = round < 50 ? random() % 40 : random() % 500 + 1;
    PluginOrchestrator orchestrator("1.4.0");
    std::map<std::string, PluginManifest> registered;
    for (std::size_t i = 0; i < size; ++i) {
      PluginManifest manifest =
          plugin("p" + std::to_string(i), {}, priorities[random() % 5], versions[random() % 4]);
      manifest.min_version = minimums[random() % 5];
      const std::size_t edges = random() % 4;
      for (std::size_t e = 0; e < edges; ++e) {
        const std::size_t target = random() % 6 == 0 ? random() % (size + 3) : random() % (i + 1);
        manifest.dependencies.insert_or_assign("p" + std::to_string(target),
                                               constraints[random() % 5]);
      }
      registered[manifest.name] = manifest;
      orchestrator.register_manifest(manifest);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(size) + " plugins");
    const Names order = orchestrator.compute_load_order();
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = i;

    DependencyGraph survivors;
    for (const auto& name : orchestrator.list_manifests()) survivors.add_plugin(registered[name]);
    EXPECT_EQ(survivors.topological_sort(), order);

    for (const auto& status : orchestrator.all_status()) {
      const PluginManifest& manifest = registered[status.name];
      EXPECT_EQ(status.state == S::REJECTED, manifest.min_version != "1.0.0") << status.name;
      const auto at = position.find(status.name);
      if (at != position.end()) {
        ASSERT_EQ(status.state, S::DEPS_CHECKED) << status.name;
        for (const auto& [dependency, constraint] : manifest.dependencies) {
          const auto dep = position.find(dependency);
          ASSERT_TRUE(dep != position.end()) << status.name << " lacks " << dependency;
          EXPECT_LT(dep->second, at->second);
          EXPECT_TRUE(check_version_constraint(registered[dependency].version, constraint));
        }
        continue;
      }
      ASSERT_TRUE(status.error.has_value()) << status.name;
      const std::string& reason = *status.error;
      if (status.state == S::REJECTED) continue;
      ASSERT_EQ(status.state, S::BLOCKED) << status.name;
      if (reason == "circular dependency") continue;
      const std::string prefix = "Plugin '" + status.name + "' requires ";
      ASSERT_EQ(reason.rfind(prefix, 0), 0u) << reason;
      const bool missing = reason.compare(prefix.size(), 8, "missing ") == 0;
      const std::size_t open = prefix.size() + (missing ? 9 : 1);
      const std::string dependency = reason.substr(open, reason.find('\'', open) - open);
      if (!missing) {
        EXPECT_FALSE(check_version_constraint(registered[dependency].version,
                                              manifest.dependencies.at(dependency)));
      } else {
        EXPECT_FALSE(position.contains(dependency)) << reason;
      }
    }
  }
}

}  // namespace
}  // namespace korvel::plugins
