#include "korvel/plugins/registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "korvel/memory/backend/in_memory.hpp"

namespace korvel::plugins {
namespace {

struct Forecaster {
  virtual ~Forecaster() = default;
  virtual std::string source() const = 0;
};
struct OpenForecaster : Forecaster {
  std::string source() const override { return "class"; }
};
struct FixedForecaster : Forecaster {
  std::string source() const override { return "factory"; }
};

std::vector<std::string> names_of(const auto& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record->plugin_name + "/" + record->name);
  return out;
}

TEST(RegistrationStore, StartsEmptyAndFillsDefaults) {
  RegistrationStore store;
  EXPECT_TRUE(store.get_services("a").empty());
  EXPECT_TRUE(store.get_commands().empty());
  EXPECT_TRUE(store.get_all_plugin_names().empty());

  const auto handler = events::make_handler([](events::Event&) -> async::Task<void> { co_return; });
  store.add_event_handler("a", "agent.started", handler);
  store.add_middleware("a", "audit", nullptr);
  store.add_command("a", "refresh", nullptr);
  store.add_scheduler_job("a", "sweep", nullptr, "every odd  */5 text");
  EXPECT_EQ(store.get_event_handlers("a").at(0)->priority, 0);
  EXPECT_EQ(store.get_event_handlers("a").at(0)->handler, handler);
  EXPECT_EQ(store.get_middleware("a").at(0)->phase, MiddlewarePhase::REQUEST);
  EXPECT_EQ(store.get_middleware("a").at(0)->order, 50);
  EXPECT_EQ(store.get_commands("a").at(0)->description, "");
  EXPECT_TRUE(store.get_scheduler_jobs("a").at(0)->enabled);
  EXPECT_EQ(store.get_scheduler_jobs().at(0)->schedule, "every odd  */5 text");
  EXPECT_EQ(host::to_string(Lifetime::TRANSIENT), "transient");
  EXPECT_EQ(host::to_string(MiddlewarePhase::STREAM), "stream");
}

TEST(RegistrationStore, ListsPerPluginInOrderAddedAndRemovesOnePlugin) {
  RegistrationStore store;
  store.add_command("a", "one", nullptr);
  store.add_command("b", "two", nullptr);
  store.add_command("a", "three", nullptr);
  store.add_command("a", "three", nullptr);  // duplicates are kept
  store.add_scheduler_job("c", "only_job", nullptr, "daily");
  store.add_middleware("b", "mw", nullptr);
  EXPECT_EQ(names_of(store.get_commands("a")),
            (std::vector<std::string>{"a/one", "a/three", "a/three"}));
  EXPECT_EQ(names_of(store.get_commands()),
            (std::vector<std::string>{"a/one", "b/two", "a/three", "a/three"}));
  auto listed = store.get_all_plugin_names();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "b", "c"}));

  // A returned list is new, its records are the stored ones.
  auto mine = store.get_commands("a");
  mine.clear();
  store.get_commands("a").at(0)->description = "changed";
  EXPECT_EQ(store.get_commands().at(0)->description, "changed");

  store.remove_all("a");
  store.remove_all("a");
  store.remove_all("never");
  EXPECT_EQ(names_of(store.get_commands()), (std::vector<std::string>{"b/two"}));
  EXPECT_EQ(names_of(store.get_middleware("b")), (std::vector<std::string>{"b/mw"}));
  listed = store.get_all_plugin_names();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"b", "c"}));
}

TEST(Registrar, RecordsEveryServiceFormUnderItsPluginName) {
  auto store = std::make_shared<RegistrationStore>();
  Registrar weather("weather", store);
  Registrar other("other", store);
  weather.service<Forecaster, OpenForecaster>();
  weather.override<Forecaster, OpenForecaster>();
  weather.service<Forecaster, OpenForecaster>(Lifetime::TRANSIENT, "named");
  weather.factory<Forecaster>([] { return std::make_shared<FixedForecaster>(); });
  weather.memory_backend<memory::backend::InMemoryBackend>(Lifetime::SCOPED);
  weather.memory_backend([] { return std::make_shared<memory::backend::InMemoryBackend>(); });
  other.service<Forecaster, OpenForecaster>();

  const auto services = store->get_services("weather");
  ASSERT_EQ(services.size(), 6U);
  EXPECT_EQ(*services[0], *services[1]) << "override records what service records";
  EXPECT_EQ(services[0]->interface.key, "Forecaster");
  EXPECT_EQ(services[0]->lifetime, Lifetime::SINGLETON);
  EXPECT_EQ(services[0]->name, std::nullopt);
  EXPECT_EQ(services[2]->lifetime, Lifetime::TRANSIENT);
  EXPECT_EQ(services[2]->name, "named");
  EXPECT_TRUE(std::holds_alternative<ServiceFactoryPtr>(services[3]->implementation));
  for (std::size_t i = 4; i < 6; ++i) {
    EXPECT_EQ(services[i]->interface, ServiceInterface::of<memory::backend::MemoryBackend>());
    EXPECT_EQ(services[i]->interface.key, "MemoryBackend");
  }
  EXPECT_EQ(std::get<ServiceClass>(services[4]->implementation).type,
            host::type_ref<memory::backend::InMemoryBackend>());
  EXPECT_EQ(services[4]->lifetime, Lifetime::SCOPED);
  EXPECT_EQ(store->get_services("other").at(0)->plugin_name, "other");

  store->remove_all("weather");
  EXPECT_TRUE(store->get_services("weather").empty());
  EXPECT_EQ(store->get_services("other").size(), 1U);
}

TEST(Registrar, RecordsApplyToARealRegistry) {
  auto store = std::make_shared<RegistrationStore>();
  Registrar registrar("weather", store);
  registrar.service<Forecaster, OpenForecaster>();
  registrar.factory<FixedForecaster>([] { return std::make_shared<FixedForecaster>(); },
                                     Lifetime::TRANSIENT);
  core::ServiceRegistry registry;
  for (const auto& record : store->get_services("weather")) {
    const std::string& lifetime = host::to_string(record->lifetime);
    std::visit(
        [&](const auto& implementation) {
          if constexpr (std::is_same_v<std::decay_t<decltype(implementation)>, ServiceClass>) {
            implementation.apply(registry, lifetime);
          } else {
            implementation->apply(registry, lifetime);
          }
        },
        record->implementation);
  }
  EXPECT_EQ(registry.resolve<Forecaster>()->source(), "class");
  EXPECT_EQ(registry.resolve<Forecaster>(), registry.resolve<Forecaster>());
  EXPECT_EQ(registry.resolve<FixedForecaster>()->source(), "factory");
  EXPECT_NE(registry.resolve<FixedForecaster>(), registry.resolve<FixedForecaster>());
}

}  // namespace
}  // namespace korvel::plugins
