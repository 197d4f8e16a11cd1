// Plugins through a real engine: loaded with `load_plugin`, applied by `start`, withdrawn through
// `plugins().unload`.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/core/engine/engine.hpp"
#include "korvel/core/errors.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/plugins/registration.hpp"
#include "korvel/tools/runtime.hpp"
#include "tools/tool_test_support.hpp"

namespace korvel::plugins {
namespace {

std::shared_ptr<config::Config> quiet_config() {
  auto config = std::make_shared<config::Config>();
  config->logging.level = "CRITICAL";
  return config;
}

struct Forecaster {
  virtual ~Forecaster() = default;
  virtual std::string source() const = 0;
};
struct OpenForecaster : Forecaster {
  std::string source() const override { return "class"; }
};
struct Almanac {
  int year = 2026;
};

// Notes each run it wraps, then goes on.
class CountingMiddleware : public middleware::Middleware {
 public:
  async::Task<std::any> process(std::any request, middleware::Handler handler) override {
    ++runs;
    co_return co_await handler(std::move(request));
  }
  int runs = 0;
};

// Registers a class service, a factory service, an event handler and a middleware; with
// `clash` set it also registers the host's own Almanac interface.
class WeatherPlugin : public Plugin {
 public:
  std::string name() const override { return "weather_tools"; }
  std::string version() const override { return "1.4.0"; }
  async::Task<void> register_(std::shared_ptr<Registrar> registrar) override {
    ++registrations;
    registrar->service<Forecaster, OpenForecaster>();
    if (clash) registrar->factory<Almanac>([] { return std::make_shared<Almanac>(); });
    registrar->event_handler("forecast.asked", handler);
    registrar->middleware("counting", middleware);
    co_return;
  }
  async::Task<void> on_unload() override {
    ++unloads;
    co_return;
  }

  int registrations = 0;
  int unloads = 0;
  int heard = 0;
  bool clash = false;
  events::EventHandlerPtr handler = events::make_handler([this](const events::Event&) { ++heard; });
  std::shared_ptr<CountingMiddleware> middleware = std::make_shared<CountingMiddleware>();
};

// Runs the tool "echo" through the engine's own tool runtime, whose middleware chain is the
// container's pipeline.
bool run_tool(core::Engine& engine) {
  auto tools = engine.container().get<tools::ToolRuntime>("tool.runtime");
  if (!tools->provider_registry().get("local")) {
    tools->provider_registry().register_(std::make_shared<tools::testing::ListProvider>(
        "local", 10, std::vector{tools::testing::descriptor("echo")}));
  }
  return async::run(tools->execute({.id = "c1", .name = "echo"}, nullptr)).success;
}

TEST(EnginePlugins, StartAppliesALoadedPluginAndUnloadWithdrawsIt) {
  core::Engine engine({.config = quiet_config()});
  auto weather = std::make_shared<WeatherPlugin>();
  engine.load_plugin(weather, Value{{"units", "metric"}});
  EXPECT_EQ(*engine.plugins().config("weather_tools"), (Value{{"units", "metric"}}));
  EXPECT_FALSE(engine.container().has_registered_service("Forecaster"));

  async::run(engine.start());
  EXPECT_EQ(engine.container().resolve<Forecaster>()->source(), "class");
  async::run(engine.events()->emit("forecast.asked"));
  EXPECT_EQ(weather->heard, 1);
  EXPECT_TRUE(run_tool(engine));
  EXPECT_EQ(weather->middleware->runs, 1);

  // A second start while running applies nothing again; stop unloads nothing.
  async::run(engine.start());
  async::run(engine.stop());
  EXPECT_EQ(weather->registrations, 1);
  EXPECT_EQ(weather->unloads, 0);
  EXPECT_TRUE(engine.container().has_registered_service("Forecaster"));

  async::run(engine.plugins().unload("weather_tools"));
  EXPECT_EQ(weather->unloads, 1);
  EXPECT_FALSE(engine.container().has_registered_service("Forecaster"));
  async::run(engine.events()->emit("forecast.asked"));
  EXPECT_EQ(weather->heard, 1);
  EXPECT_TRUE(run_tool(engine));
  EXPECT_EQ(weather->middleware->runs, 1);
  EXPECT_TRUE(engine.plugins().all().empty());
}

TEST(EnginePlugins, AFactoryServiceResolvesAfterStart) {
  core::Engine engine({.config = quiet_config()});
  auto weather = std::make_shared<WeatherPlugin>();
  weather->clash = true;  // nothing to clash with here
  engine.load_plugin(weather);
  async::run(engine.start());
  EXPECT_EQ(engine.container().resolve<Almanac>()->year, 2026);
}

// The plugin meets a service the host registered itself: the start fails with the container's
// error and leaves none of the plugin behind; once corrected, the next start applies it.
TEST(EnginePlugins, ADuplicateRollsBackAndACorrectedRetrySucceeds) {
  core::Engine engine({.config = quiet_config()});
  engine.container().register_factory<Almanac>([] { return std::make_shared<Almanac>(); });
  auto weather = std::make_shared<WeatherPlugin>();
  weather->clash = true;
  engine.load_plugin(weather);
  const std::size_t own_middleware =
      (*engine.container().providers().middleware_pipeline)()->middleware().size();

  EXPECT_THROW(async::run(engine.start()), core::DuplicateServiceError);
  EXPECT_FALSE(engine.is_running());
  EXPECT_FALSE(engine.container().has_registered_service("Forecaster"));
  async::run(engine.events()->emit("forecast.asked"));
  EXPECT_EQ(weather->heard, 0);
  EXPECT_EQ((*engine.container().providers().middleware_pipeline)()->middleware().size(),
            own_middleware);
  EXPECT_TRUE(engine.plugins().store()->get_services("weather_tools").empty());

  weather->clash = false;
  async::run(engine.start());
  EXPECT_TRUE(engine.is_running());
  EXPECT_EQ(weather->registrations, 2);
  EXPECT_EQ(engine.container().resolve<Forecaster>()->source(), "class");
  async::run(engine.events()->emit("forecast.asked"));
  EXPECT_EQ(weather->heard, 1);
}

// Registers the engine's memory backend, as a class or as a factory of one instance.
class StoragePlugin : public Plugin {
 public:
  explicit StoragePlugin(std::shared_ptr<memory::backend::MemoryBackend> instance)
      : instance_(std::move(instance)) {}
  std::string name() const override { return "storage"; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> register_(std::shared_ptr<Registrar> registrar) override {
    if (instance_) {
      registrar->memory_backend([instance = instance_] { return instance; });
    } else {
      registrar->memory_backend<memory::backend::InMemoryBackend>();
    }
    co_return;
  }

 private:
  std::shared_ptr<memory::backend::MemoryBackend> instance_;
};

TEST(EnginePlugins, APluginsMemoryBackendIsWhatTheEngineUses) {
  {
    core::Engine engine({.config = quiet_config()});
    auto backend = std::make_shared<memory::backend::InMemoryBackend>();
    engine.load_plugin(std::make_shared<StoragePlugin>(backend));
    async::run(engine.start());
    EXPECT_EQ(engine.container().get<memory::backend::MemoryBackend>("memory.backend"), backend);
  }
  {
    core::Engine engine({.config = quiet_config()});
    engine.load_plugin(std::make_shared<StoragePlugin>(nullptr));
    async::run(engine.start());
    auto backend = engine.container().get<memory::backend::MemoryBackend>("memory.backend");
    EXPECT_EQ(backend, engine.container().resolve<memory::backend::MemoryBackend>());
  }
}

}  // namespace
}  // namespace korvel::plugins
