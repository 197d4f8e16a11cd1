#include "korvel/capabilities/registry.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/capabilities/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "support/log_records.hpp"

namespace korvel::capabilities {
namespace {

EntryPtr entry(std::string name, std::int64_t priority = 50) {
  return std::make_shared<ImplementationEntry>(
      ImplementationEntry{.name = std::move(name), .plugin = "p", .priority = priority});
}

std::shared_ptr<CapabilityDescriptor> descriptor(std::string name) {
  return std::make_shared<CapabilityDescriptor>(
      CapabilityDescriptor{.name = std::move(name), .version = "1", .owner = "o"});
}

std::shared_ptr<ImplementationList> list(ImplementationList entries) {
  return std::make_shared<ImplementationList>(std::move(entries));
}

struct Recorded {
  std::vector<std::pair<std::string, Value>> events;
  CapabilityRegistry::Listener listener() {
    return [this](const std::string& type, Value& data) { events.emplace_back(type, data); };
  }
};

CapabilityResult resolve(CapabilityRegistry& registry, const std::string& name,
                         CapabilityRegistry::StrategyPtr strategy = nullptr) {
  return async::run(registry.resolve(name, {}, std::move(strategy)));
}

TEST(CapabilityRegistry, UnknownNamesRaiseNotFoundAndUnregisterIgnoresThem) {
  CapabilityRegistry registry;
  Recorded recorded;
  registry.on_event(recorded.listener());
  EXPECT_TRUE(registry.list().empty());
  std::vector<std::function<void()>> calls = {
      [&] { registry.get("x"); },
      [&] { registry.get_implementations("x"); },
      [&] { registry.enable("x"); },
      [&] { registry.disable("x"); },
      [&] { registry.set_strategy("x", std::make_shared<CostStrategy>()); },
      [&] { resolve(registry, "x"); }};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      calls[i]();
      FAIL();
    } catch (const CapabilityNotFoundError& e) {
      EXPECT_EQ(e.capability_name, "x");
    }
  }
  registry.unregister("x");
  EXPECT_TRUE(recorded.events.empty());
}

TEST(CapabilityRegistry, ResolutionFailuresNameWhatWasAttempted) {
  CapabilityRegistry registry;
  registry.register_(descriptor("empty"), list({}));
  auto off = entry("off");
  off->disable();
  auto sick = entry("sick");
  for (int i = 0; i < 3; ++i) sick->health.record_failure();
  registry.register_(descriptor("none"), list({off, sick}));
  registry.register_(descriptor("down"), list({entry("a")}));
  registry.disable("down");

  try {
    resolve(registry, "empty");
    FAIL();
  } catch (const NoImplementationError& e) {
    EXPECT_TRUE(e.attempted.empty());
  }
  try {
    resolve(registry, "none");
    FAIL();
  } catch (const NoImplementationError& e) {
    EXPECT_EQ(e.attempted, (std::vector<std::string>{"off", "sick"}));
  }
  EXPECT_THROW(resolve(registry, "down"), CapabilityDisabledError);
  registry.enable("down");
  EXPECT_EQ(resolve(registry, "down").implementation_name(), "a");
}

TEST(CapabilityRegistry, ResolvesAmongEnabledNotUnhealthyEntriesAndSharesThem) {
  CapabilityRegistry registry;
  Recorded recorded;
  registry.on_event(recorded.listener());
  auto degraded = entry("degraded", 90);
  degraded->health.record_failure();
  auto disabled = entry("disabled", 1);
  disabled->disable();
  registry.register_(descriptor("chat"), list({disabled, degraded}));

  CapabilityResult result = resolve(registry, "chat");
  EXPECT_EQ(result.implementation, degraded);
  EXPECT_EQ(result.capability, registry.get("chat"));
  EXPECT_EQ(result.metadata["strategy"], "priority");
  ASSERT_EQ(recorded.events.size(), 2u);
  const auto& [type, data] = recorded.events[1];
  EXPECT_EQ(type, "capability.resolved");
  EXPECT_EQ(data["alternatives_count"], 0);
  EXPECT_EQ(data["selected_implementation"], "degraded");
  EXPECT_EQ(data["resolution_time_ms"], result.metadata["resolution_time_ms"]);

  // An entry appended to the shared list competes at the next resolution.
  registry.get_implementations("chat")->push_back(entry("late", 10));
  EXPECT_EQ(resolve(registry, "chat").implementation_name(), "late");
  // A strategy argument is for one call only; the stored one comes back.
  registry.set_strategy("chat", std::make_shared<LatencyStrategy>());
  degraded->avg_latency_ms = 5;
  registry.get_implementations("chat")->back()->avg_latency_ms = 50;
  EXPECT_EQ(resolve(registry, "chat", std::make_shared<PriorityStrategy>()).implementation_name(),
            "late");
  CapabilityResult stored = resolve(registry, "chat");
  EXPECT_EQ(stored.implementation_name(), "degraded");
  EXPECT_EQ(stored.metadata["strategy"], "latency");
}

TEST(CapabilityRegistry, ReRegistrationKeepsPlaceAndStrategyUntilUnregistered) {
  CapabilityRegistry registry;
  registry.register_(descriptor("a"), list({entry("x", 1), entry("y", 2)}));
  registry.register_(descriptor("b"), list({entry("x")}));
  registry.set_strategy("a", std::make_shared<CostStrategy>());
  registry.register_(descriptor("a"), list({entry("z")}));
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(resolve(registry, "a").metadata["strategy"], "cost");

  registry.unregister("a");
  registry.register_(descriptor("a"), list({entry("z")}));
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(resolve(registry, "a").metadata["strategy"], "priority");
}

TEST(CapabilityRegistry, AnnouncesEachChangeInOrderAndSurvivesFailingListeners) {
  CapabilityRegistry registry;
  Recorded recorded;
  logging::LogCapture capture;
  registry.on_event([](const std::string&, Value&) { throw std::runtime_error("listener broke"); });
  auto listener = recorded.listener();
  registry.on_event(listener);
  registry.on_event(listener);

  registry.register_(descriptor("chat"), list({entry("a"), entry("b")}));
  registry.disable("chat");
  registry.enable("chat");
  registry.set_strategy("chat", std::make_shared<HealthStrategy>());
  registry.unregister("chat");

  const std::vector<std::pair<std::string, Value>> once = {
      {"capability.registered", {{"capability_name", "chat"}, {"implementations", {"a", "b"}}}},
      {"capability.disabled", {{"capability_name", "chat"}}},
      {"capability.enabled", {{"capability_name", "chat"}}},
      {"capability.strategy_changed", {{"capability_name", "chat"}, {"new_strategy", "health"}}},
      {"capability.unregistered", {{"capability_name", "chat"}}}};
  ASSERT_EQ(recorded.events.size(), 2 * once.size());
  for (std::size_t i = 0; i < once.size(); ++i) {
    SCOPED_TRACE(once[i].first);
    EXPECT_EQ(recorded.events[2 * i], once[i]);
    EXPECT_EQ(recorded.events[2 * i + 1], once[i]);
  }
  EXPECT_EQ(test_support::messages_from(capture, "korvel.capabilities.registry").size(), 5u);
}

TEST(CapabilityRegistry, FailedSelectionPassesUnchangedWithoutAnnouncement) {
  CapabilityRegistry registry;
  Recorded recorded;
  registry.register_(descriptor("chat"), list({entry("a")}));
  registry.on_event(recorded.listener());
  auto partial = std::make_shared<CompositeStrategy>(CompositeStrategy::Weights{{"priority", 1}});
  EXPECT_THROW(resolve(registry, "chat", partial), KeyError);
  EXPECT_TRUE(recorded.events.empty());
}

}  // namespace
}  // namespace korvel::capabilities
