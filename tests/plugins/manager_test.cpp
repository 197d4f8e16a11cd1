#include "korvel/plugins/manager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/core/errors.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "support/allocation_budget.hpp"
#include "support/handled_cancel.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::plugins {
namespace {

struct Forecaster {
  virtual ~Forecaster() = default;
};
struct OpenForecaster : Forecaster {};
struct Almanac {
  std::string source = "factory";
};

// A plugin whose registration is given as a function; it counts the calls it gets, can be held
// inside `register_` or `on_unload` until a gate opens, and can fail its `on_unload` with an
// error or with the CancelledError of a worker it stops.
class ScriptedPlugin : public Plugin {
 public:
  using Body = std::function<void(Registrar&)>;
  explicit ScriptedPlugin(std::string name, Body body = {})
      : name_(std::move(name)), body_(std::move(body)) {}
  std::string name() const override { return name_; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> register_(std::shared_ptr<Registrar> registrar) override {
    ++registrations;
    if (register_gate) co_await register_gate->wait();
    if (body_) body_(*registrar);
  }
  async::Task<void> on_unload() override {
    ++unloads;
    if (unload_gate) co_await unload_gate->wait();
    if (fail_unload) throw host::RuntimeError("cannot close its connections");
    if (stop_own_worker) co_await test_support::stop_own_worker();
  }
  void set_body(Body body) { body_ = std::move(body); }

  int registrations = 0;
  int unloads = 0;
  async::Event* register_gate = nullptr;
  async::Event* unload_gate = nullptr;
  bool fail_unload = false;
  bool stop_own_worker = false;

 private:
  std::string name_;
  Body body_;
};

// Notes its label, then goes on.
class LabelMiddleware : public middleware::Middleware {
 public:
  LabelMiddleware(std::string label, std::vector<std::string>* seen)
      : label_(std::move(label)), seen_(seen) {}
  async::Task<std::any> process(std::any request, middleware::Handler handler) override {
    seen_->push_back(label_);
    co_return co_await handler(std::move(request));
  }

 private:
  std::string label_;
  std::vector<std::string>* seen_;
};

std::shared_ptr<events::EventEmitter> emitter_of(core::Container& container) {
  return (*container.providers().event_emitter)();
}
std::shared_ptr<middleware::MiddlewarePipeline> pipeline_of(core::Container& container) {
  return (*container.providers().middleware_pipeline)();
}

// The labels of the plugin middleware one run through the container's pipeline passes.
std::vector<std::string> run_through(core::Container& container, std::vector<std::string>& seen) {
  seen.clear();
  auto pipeline = pipeline_of(container);
  async::run(
      pipeline->execute(std::any(1), [](std::any r) -> async::Task<std::any> { co_return r; }));
  return seen;
}

int emit_count(core::Container& container, const std::string& event, int* counter) {
  *counter = 0;
  async::run(emitter_of(container)->emit(event));
  return *counter;
}

TEST(PluginManager, KeepsPluginsAndACopyOfEachConfiguration) {
  PluginManager manager;
  auto weather = std::make_shared<ScriptedPlugin>("weather");
  auto audit = std::make_shared<ScriptedPlugin>("audit");
  Value given{{"units", "metric"}};
  manager.load(weather, given);
  manager.startup({audit});
  EXPECT_EQ(manager.all(), (std::vector<std::string>{"weather", "audit"}));
  EXPECT_EQ(manager.get("weather"), weather);
  EXPECT_EQ(manager.get("missing"), nullptr);

  // The stored map itself: changes show later; the given map is not it.
  EXPECT_EQ(*manager.config("weather"), given);
  manager.config("weather")->emplace("extra", 1);
  given["units"] = "imperial";
  EXPECT_EQ(*manager.config("weather"), (Value{{"units", "metric"}, {"extra", 1}}));
  EXPECT_EQ(*manager.config("audit"), Value::object());
  manager.config("missing")->emplace("x", 1);  // a new map, not kept
  EXPECT_EQ(*manager.config("missing"), Value::object());

  // A second plugin of a loaded name replaces it in place, configuration and all.
  auto replacement = std::make_shared<ScriptedPlugin>("weather");
  manager.load(replacement);
  EXPECT_EQ(manager.all(), (std::vector<std::string>{"weather", "audit"}));
  EXPECT_EQ(manager.get("weather"), replacement);
  EXPECT_EQ(*manager.config("weather"), Value::object());

  EXPECT_THROW(manager.load(nullptr), host::TypeError);
  EXPECT_THROW(manager.load(audit, Value::array()), host::TypeError);

  auto store = std::make_shared<RegistrationStore>();
  PluginManager sharing(store);
  EXPECT_EQ(sharing.store(), store);
  store->add_command("a", "refresh", nullptr);
  store->add_scheduler_job("b", "sweep", nullptr, "hourly");
  EXPECT_EQ(sharing.commands().size(), 1u);
  EXPECT_TRUE(sharing.commands("b").empty());
  EXPECT_EQ(sharing.scheduler_jobs("b").at(0)->name, "sweep");
}

TEST(PluginManager, AppliesEachPluginOnceInLoadOrderAndUnloadWithdrawsIt) {
  core::Container container;
  std::vector<std::string> seen;
  int calls = 0;
  auto handler = events::make_handler([&calls](events::Event&) { ++calls; });
  auto weather = std::make_shared<ScriptedPlugin>("weather", [&](Registrar& r) {
    r.service<Forecaster, OpenForecaster>();
    r.factory<Almanac>([] { return std::make_shared<Almanac>(); }, Lifetime::TRANSIENT);
    r.event_handler("forecast.asked", handler, 99);
    r.middleware("outer", std::make_shared<LabelMiddleware>("weather", &seen),
                 MiddlewarePhase::ERROR, 1);
    r.command("refresh", nullptr);
  });
  auto quiet = std::make_shared<ScriptedPlugin>("quiet");
  auto audit = std::make_shared<ScriptedPlugin>("audit", [&](Registrar& r) {
    r.middleware("inner", std::make_shared<LabelMiddleware>("audit", &seen));
  });
  PluginManager manager;
  manager.startup({weather, quiet});
  const std::size_t own_middleware = pipeline_of(container)->middleware().size();

  async::run(manager.register_all(container));
  EXPECT_NE(container.resolve<Forecaster>(), nullptr);
  EXPECT_EQ(container.resolve<Forecaster>(), container.resolve<Forecaster>());  // singleton
  EXPECT_NE(container.resolve<Almanac>(), container.resolve<Almanac>());        // transient
  EXPECT_EQ(emit_count(container, "forecast.asked", &calls), 1);
  EXPECT_EQ(run_through(container, seen), (std::vector<std::string>{"weather"}));
  EXPECT_EQ(manager.commands("weather").size(), 1u);

  // A later call applies only what is new; plugin middleware follows load order, after the
  // pipeline's own.
  manager.load(audit);
  async::run(manager.register_all(container));
  EXPECT_EQ(weather->registrations, 1);
  EXPECT_EQ(quiet->registrations, 1);  // recorded nothing, applied all the same
  EXPECT_EQ(audit->registrations, 1);
  EXPECT_EQ(run_through(container, seen), (std::vector<std::string>{"weather", "audit"}));
  EXPECT_EQ(pipeline_of(container)->middleware().size(), own_middleware + 2);

  async::run(manager.unload("weather"));
  EXPECT_EQ(weather->unloads, 1);
  EXPECT_FALSE(container.has_registered_service("Forecaster"));
  EXPECT_FALSE(container.has_registered_service("Almanac"));
  EXPECT_EQ(emit_count(container, "forecast.asked", &calls), 0);
  EXPECT_EQ(run_through(container, seen), (std::vector<std::string>{"audit"}));
  EXPECT_TRUE(manager.store()->get_services("weather").empty());
  EXPECT_TRUE(manager.commands("weather").empty());
  EXPECT_EQ(manager.all(), (std::vector<std::string>{"quiet", "audit"}));
  EXPECT_EQ(*manager.config("weather"), Value::object());

  // Loaded again, the name is applied anew by the next call.
  manager.load(weather);
  async::run(manager.register_all(container));
  EXPECT_EQ(weather->registrations, 2);
  EXPECT_NE(container.resolve<Forecaster>(), nullptr);

  async::run(manager.unload("missing"));  // nothing loaded: nothing called, nothing changed
  EXPECT_EQ(manager.all().size(), 3u);
}

TEST(PluginManager, UnloadBeforeAnyApplicationTouchesNoContainer) {
  PluginManager manager;
  auto weather = std::make_shared<ScriptedPlugin>("weather");
  manager.load(weather, Value{{"a", 1}});
  manager.store()->add_command("weather", "refresh", nullptr);
  async::run(manager.unload("weather"));
  EXPECT_EQ(weather->unloads, 1);
  EXPECT_TRUE(manager.commands().empty());
  EXPECT_TRUE(manager.all().empty());
}

// Whatever the failing plugin applied in its attempt is taken back and its records dropped, so
// the same plugin, corrected, applies on the next call; plugins before it stay applied and those
// after it wait for the next call.
TEST(PluginManager, AFailedApplicationLeavesNothingBehindAndACorrectedRetrySucceeds) {
  struct Row {
    std::string label;
    ScriptedPlugin::Body failing;
    std::string error_class;
  };
  int calls = 0;
  auto handler = events::make_handler([&calls](events::Event&) { ++calls; });
  const std::vector<Row> rows = {
      {"register_ raises after recording",
       [&](Registrar& r) {
         r.service<Forecaster, OpenForecaster>();
         r.event_handler("forecast.asked", handler);
         throw host::ValueError("no forecast today");
       },
       "ValueError"},
      {"an interface the earlier plugin registered",
       [&](Registrar& r) {
         r.factory<Almanac>([] { return std::make_shared<Almanac>(); });
         r.service<Forecaster, OpenForecaster>();
         r.event_handler("forecast.asked", handler);
       },
       "DuplicateServiceError"},
      {"the pipeline refuses its middleware",
       [&](Registrar& r) {
         r.service<Forecaster, OpenForecaster>();
         r.event_handler("forecast.asked", handler);
         r.middleware("broken", nullptr);
       },
       "TypeError"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    core::Container container;
    PluginManager manager;
    auto first = std::make_shared<ScriptedPlugin>("first", [](Registrar& r) {
      r.factory<Almanac>([] { return std::make_shared<Almanac>(); });
    });
    auto failing = std::make_shared<ScriptedPlugin>("failing", row.failing);
    auto last = std::make_shared<ScriptedPlugin>("last");
    manager.startup({first, failing, last});
    const std::size_t own_middleware = pipeline_of(container)->middleware().size();

    try {
      async::run(manager.register_all(container));
      ADD_FAILURE() << "no error";
    } catch (const host::Exception& error) {
      EXPECT_EQ(error.class_name(), row.error_class);
    }
    EXPECT_TRUE(container.has_registered_service("Almanac"));  // the earlier plugin stays
    EXPECT_FALSE(container.has_registered_service("Forecaster"));
    EXPECT_EQ(emit_count(container, "forecast.asked", &calls), 0);
    EXPECT_EQ(pipeline_of(container)->middleware().size(), own_middleware);
    EXPECT_TRUE(manager.store()->get_services("failing").empty());
    EXPECT_TRUE(manager.store()->get_event_handlers("failing").empty());
    EXPECT_EQ(last->registrations, 0);

    failing->set_body([&](Registrar& r) {
      r.service<Forecaster, OpenForecaster>();
      r.event_handler("forecast.asked", handler);
    });
    async::run(manager.register_all(container));
    EXPECT_EQ(first->registrations, 1);
    EXPECT_EQ(failing->registrations, 2);
    EXPECT_EQ(last->registrations, 1);
    EXPECT_NE(container.resolve<Forecaster>(), nullptr);
    EXPECT_EQ(emit_count(container, "forecast.asked", &calls), 1);
    EXPECT_EQ(manager.store()->get_services("failing").size(), 1u);
  }
}

TEST(PluginManager, ADuplicateInterfaceRaisesTheContainersError) {
  core::Container container;
  PluginManager manager;
  const auto almanac = [](Registrar& r) {
    r.factory<Almanac>([] { return std::make_shared<Almanac>(); });
  };
  manager.startup({std::make_shared<ScriptedPlugin>("first", almanac),
                   std::make_shared<ScriptedPlugin>("second", almanac)});
  EXPECT_THROW(async::run(manager.register_all(container)), core::DuplicateServiceError);
}

// Kept as it is: a plugin loaded under an applied name is not applied, and the first object's
// registrations stay until the name is unloaded (the new object's `on_unload` is the one called).
TEST(PluginManager, ALoadUnderAnAppliedNameKeepsTheFirstRegistrations) {
  core::Container container;
  PluginManager manager;
  manager.load(std::make_shared<ScriptedPlugin>(
      "weather", [](Registrar& r) { r.service<Forecaster, OpenForecaster>(); }));
  async::run(manager.register_all(container));
  auto second = std::make_shared<ScriptedPlugin>("weather", [](Registrar& r) {
    r.factory<Almanac>([] { return std::make_shared<Almanac>(); });
  });
  manager.load(second);
  async::run(manager.register_all(container));
  EXPECT_EQ(second->registrations, 0);
  EXPECT_TRUE(container.has_registered_service("Forecaster"));
  EXPECT_FALSE(container.has_registered_service("Almanac"));
  async::run(manager.unload("weather"));
  EXPECT_EQ(second->unloads, 1);
  EXPECT_FALSE(container.has_registered_service("Forecaster"));
}

async::Task<void> refuse_then_open(PluginManager* manager, core::Container* container,
                                   async::Event* gate, bool* refused) {
  try {
    co_await manager->register_all(*container);
  } catch (const host::RuntimeError&) {
    *refused = true;
  }
  gate->set();
}

async::Task<void> unload_then_open(PluginManager* manager, std::vector<std::string> names,
                                   async::Event* gate) {
  for (const auto& name : names) co_await manager->unload(name);
  gate->set();
}

// The unload of `name`; what it raised, if anything, goes into `error` (its class and text, or
// "CancelledError").
async::Task<void> unload_noting_error(PluginManager* manager, std::string name,
                                      std::string* error) {
  try {
    co_await manager->unload(std::move(name));
  } catch (const std::exception& raised) {
    *error = host::class_name_of(raised) + ": " + raised.what();
  } catch (const async::CancelledError&) {
    *error = "CancelledError";
  }
}

// While a plugin's `register_` or `on_unload` is suspended, other calls arrive.
TEST(PluginManager, CallsThatOverlapAreRefusedOrFindTheirNameGone) {
  const auto forecaster = [](Registrar& r) { r.service<Forecaster, OpenForecaster>(); };
  {  // A second register_all while one runs is refused; the first completes.
    core::Container container;
    async::Event gate;
    PluginManager manager;
    auto slow = std::make_shared<ScriptedPlugin>("slow", forecaster);
    slow->register_gate = &gate;
    manager.load(slow);
    bool refused = false;
    async::run(async::gather(manager.register_all(container),
                             refuse_then_open(&manager, &container, &gate, &refused)));
    EXPECT_TRUE(refused);
    EXPECT_EQ(slow->registrations, 1);
    EXPECT_TRUE(container.has_registered_service("Forecaster"));
  }
  {  // Unloaded while it registers: not applied. Unloaded before it is reached: passed over.
    core::Container container;
    async::Event gate;
    PluginManager manager;
    auto slow = std::make_shared<ScriptedPlugin>("slow", forecaster);
    auto skipped = std::make_shared<ScriptedPlugin>("skipped");
    auto third = std::make_shared<ScriptedPlugin>("third");
    slow->register_gate = &gate;
    manager.startup({slow, skipped, third});
    async::run(async::gather(manager.register_all(container),
                             unload_then_open(&manager, {"slow", "skipped"}, &gate)));
    EXPECT_FALSE(container.has_registered_service("Forecaster"));
    EXPECT_TRUE(manager.store()->get_services("slow").empty());
    EXPECT_EQ(skipped->registrations, 0);
    EXPECT_EQ(third->registrations, 1);
    EXPECT_EQ(manager.all(), (std::vector<std::string>{"third"}));
  }
  {  // Two unloads of one name: the hook runs once; the second waits for the first to end.
    core::Container container;
    async::Event gate;
    PluginManager manager;
    auto slow = std::make_shared<ScriptedPlugin>("slow", forecaster);
    manager.load(slow);
    async::run(manager.register_all(container));
    slow->unload_gate = &gate;
    bool gone_when_second_returned = false;
    const auto second = [&]() -> async::Task<void> {
      co_await manager.unload("slow");
      gone_when_second_returned = manager.all().empty();
    };
    async::run(
        async::gather(manager.unload("slow"), second(), unload_then_open(&manager, {}, &gate)));
    EXPECT_EQ(slow->unloads, 1);
    EXPECT_TRUE(gone_when_second_returned);
    EXPECT_FALSE(container.has_registered_service("Forecaster"));
    EXPECT_TRUE(manager.all().empty());
  }
  {  // A plugin loaded under the name while its predecessor's hook runs is another plugin: an
     // unload then runs the new one's hook, and each hook runs once.
    core::Container container;
    async::Event gate;
    PluginManager manager;
    auto first = std::make_shared<ScriptedPlugin>("slow", forecaster);
    first->unload_gate = &gate;
    manager.load(first);
    async::run(manager.register_all(container));
    auto replacement = std::make_shared<ScriptedPlugin>("slow");
    const auto replace_then_unload = [&]() -> async::Task<void> {
      manager.load(replacement);
      gate.set();
      co_await manager.unload("slow");
    };
    async::run(async::gather(manager.unload("slow"), replace_then_unload()));
    EXPECT_EQ(first->unloads, 1);
    EXPECT_EQ(replacement->unloads, 1);
    EXPECT_FALSE(container.has_registered_service("Forecaster"));
    EXPECT_TRUE(manager.all().empty());
  }
  // A hook that fails fails both overlapping unloads; a later unload runs it again. A
  // CancelledError the hook ends with while nobody cancelled its unload (a worker it stopped) is
  // such a failure, not a caller that gave up: the waiting unload does not run the hook again,
  // and neither caller is handed a cancel nobody asked for.
  for (const bool own_cancel : {false, true}) {
    SCOPED_TRACE(own_cancel ? "the CancelledError of a worker it stopped" : "an error");
    core::Container container;
    PluginManager manager;
    async::Event gate;
    auto failing = std::make_shared<ScriptedPlugin>("failing", forecaster);
    failing->unload_gate = &gate;
    failing->fail_unload = !own_cancel;
    failing->stop_own_worker = own_cancel;
    manager.load(failing);
    async::run(manager.register_all(container));
    std::string first_error;
    std::string second_error;
    async::run(async::gather(unload_noting_error(&manager, "failing", &first_error),
                             unload_noting_error(&manager, "failing", &second_error),
                             unload_then_open(&manager, {}, &gate)));
    // Each caller whose unload left the plugin loaded is told why.
    const std::string why =
        own_cancel ? "PluginError: the on_unload hook of plugin 'failing' ended with a "
                     "CancelledError of its own"
                   : "RuntimeError: cannot close its connections";
    EXPECT_EQ(first_error, why);
    EXPECT_EQ(second_error, why);
    EXPECT_EQ(failing->unloads, 1);
    EXPECT_EQ(manager.all(), (std::vector<std::string>{"failing"}));
    EXPECT_TRUE(container.has_registered_service("Forecaster"));
    failing->fail_unload = false;
    failing->stop_own_worker = false;
    async::run(manager.unload("failing"));
    EXPECT_EQ(failing->unloads, 2);
    EXPECT_TRUE(manager.all().empty());
  }
}

// Unloaded by a caller that handled a cancel of its own before: a hook's own CancelledError is
// still the hook's failure (the plugin stays loaded), and a cancel of that caller still ends the
// unload at once.
TEST(PluginManager, AnUnloadByACallerThatHandledACancelBeforeReadsTheHooksOwnCancelAsAFailure) {
  core::Container container;
  PluginManager manager;
  auto failing = std::make_shared<ScriptedPlugin>("failing");
  failing->stop_own_worker = true;
  manager.load(failing);
  async::run(manager.register_all(container));
  std::string error;
  async::run(
      test_support::after_a_handled_cancel(unload_noting_error(&manager, "failing", &error)));
  EXPECT_EQ(error,
            "PluginError: the on_unload hook of plugin 'failing' ended with a CancelledError of "
            "its own");
  EXPECT_EQ(manager.all(), (std::vector<std::string>{"failing"}));

  async::Event never;
  failing->stop_own_worker = false;
  failing->unload_gate = &never;
  EXPECT_TRUE(async::run(
      test_support::cancelled_at_once_after_a_handled_cancel(manager.unload("failing"), 5),
      {.virtual_time = true}));
}

// A plugin whose `on_unload` calls back into the manager: after a turn of the loop it unloads
// `also` (awaited, or from a task it spawns and awaits), or first loads a new plugin under
// its own name, and notes whether `also` was still loaded when that unload returned. A second
// call of the hook while the first runs notes itself and does nothing.
class CallingBackPlugin : public Plugin {
 public:
  enum class Way { await_unload, spawn_unload, load_then_unload };
  CallingBackPlugin(PluginManager* manager, std::string name, std::string also, Way way)
      : manager_(manager), name_(std::move(name)), also_(std::move(also)), way_(way) {}
  std::string name() const override { return name_; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> on_unload() override {
    ++unloads;
    if (closing_) co_return;
    closing_ = true;
    co_await async::sleep(5);
    if (way_ == Way::spawn_unload) {
      co_await async::spawn(manager_->unload(also_));
    } else {
      if (way_ == Way::load_then_unload) manager_->load(replacement);
      co_await manager_->unload(also_);
    }
    also_loaded_after = manager_->get(also_) != nullptr;
  }

  int unloads = 0;
  bool also_loaded_after = false;
  std::shared_ptr<ScriptedPlugin> replacement = std::make_shared<ScriptedPlugin>("pool");

 private:
  PluginManager* manager_;
  std::string name_;
  std::string also_;
  Way way_;
  bool closing_ = false;
};

// An unload that the running hook asks for, of its own name or through a plugin whose hook
// unloads it back, is part of the unload already running: it returns, the hook runs once, and
// the enclosing unload withdraws the plugin when the hook ends.
TEST(PluginManager, AnUnloadAskedForByTheRunningHookReturnsAndTheHookRunsOnce) {
  using Way = CallingBackPlugin::Way;
  struct Case {
    const char* label;
    Way way;
    bool cascade;  // "pool" unloads "member", whose hook unloads "pool"
  };
  for (const Case& c : {Case{"its own name", Way::await_unload, false},
                        Case{"its own name from a task it spawns", Way::spawn_unload, false},
                        Case{"through a dependent", Way::await_unload, true},
                        Case{"through a dependent's spawned task", Way::spawn_unload, true}}) {
    SCOPED_TRACE(c.label);
    core::Container container;
    PluginManager manager;
    auto pool =
        std::make_shared<CallingBackPlugin>(&manager, "pool", c.cascade ? "member" : "pool", c.way);
    auto member = std::make_shared<CallingBackPlugin>(&manager, "member", "pool", c.way);
    manager.load(pool);
    if (c.cascade) manager.load(member);
    async::run(manager.register_all(container), {.virtual_time = true});
    async::run(manager.unload("pool"), {.virtual_time = true});
    EXPECT_EQ(pool->unloads, 1);
    EXPECT_EQ(member->unloads, c.cascade ? 1 : 0);
    EXPECT_TRUE(manager.all().empty());
  }
  {  // A plugin the hook loads under its own name is another plugin: its own hook runs, and
     // the name ends unloaded.
    core::Container container;
    PluginManager manager;
    auto pool =
        std::make_shared<CallingBackPlugin>(&manager, "pool", "pool", Way::load_then_unload);
    manager.load(pool);
    async::run(manager.register_all(container), {.virtual_time = true});
    async::run(manager.unload("pool"), {.virtual_time = true});
    EXPECT_EQ(pool->unloads, 1);
    EXPECT_EQ(pool->replacement->unloads, 1);
    EXPECT_TRUE(manager.all().empty());
  }
}

async::Task<void> unload_all(PluginManager* manager, std::vector<std::string> names) {
  std::vector<async::TaskHandle<void>> unloads;
  for (auto& name : names) unloads.push_back(async::spawn(manager->unload(std::move(name))));
  for (auto& unload : unloads) co_await unload;
}

// Unloads each of `names` from a task of its own, all at once; `settled` tells whether all of
// them ended within a (virtual) second.
async::Task<void> unload_all_at_once(PluginManager* manager, std::vector<std::string> names,
                                     bool* settled) {
  try {
    co_await async::wait_for(unload_all(manager, std::move(names)), 1000);
    *settled = true;
  } catch (const host::TimeoutError&) {
  }
}

// A member whose `on_unload` spawns its departure and returns: after a turn of the loop, the
// departure, as the last member, unloads its bundle. Departing through a helper, the departure
// unloads the helper "x" at once and the hook returns 10 ms later: the departure's wait for the
// helper began while the hook ran.
class DepartingMember : public Plugin {
 public:
  explicit DepartingMember(PluginManager* manager, bool through_helper = false)
      : manager_(manager), through_helper_(through_helper) {}
  std::string name() const override { return "member"; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> on_unload() override {
    ++unloads;
    departure = async::spawn(depart(manager_, through_helper_));
    if (through_helper_) co_await async::sleep(10);
  }

  int unloads = 0;
  std::optional<async::TaskHandle<void>> departure;

 private:
  static async::Task<void> depart(PluginManager* manager, bool through_helper) {
    if (through_helper) {
      co_await manager->unload("x");
      co_return;
    }
    co_await async::sleep(1);
    co_await manager->unload("bundle");
  }
  PluginManager* manager_;
  bool through_helper_;
};

// A helper whose `on_unload`, 100 ms in, takes the bundle along.
class HelperTakingBundle : public Plugin {
 public:
  explicit HelperTakingBundle(PluginManager* manager) : manager_(manager) {}
  std::string name() const override { return "x"; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> on_unload() override {
    co_await async::sleep(100);
    co_await manager_->unload("bundle");
  }

 private:
  PluginManager* manager_;
};

// A bundle whose `on_unload` unloads its member (awaited, or from a task it spawns and awaits),
// then awaits the member's departure before it goes.
class BundleAwaitingDeparture : public Plugin {
 public:
  BundleAwaitingDeparture(PluginManager* manager, std::shared_ptr<DepartingMember> member,
                          bool from_a_task)
      : manager_(manager), member_(std::move(member)), from_a_task_(from_a_task) {}
  std::string name() const override { return "bundle"; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> on_unload() override {
    ++unloads;
    if (from_a_task_) {
      co_await async::spawn(manager_->unload("member"));
    } else {
      co_await manager_->unload("member");
    }
    co_await *member_->departure;
  }

  int unloads = 0;

 private:
  PluginManager* manager_;
  std::shared_ptr<DepartingMember> member_;
  bool from_a_task_;
};

// Work a hook spawned speaks for that hook, and for the hooks around it, for as long as it runs:
// the member's departure, running after the member's hook ended, asks for the unload of the
// bundle whose hook awaits it, and that request returns at once.
TEST(PluginManager, WorkAnInnerHookSpawnedAsksForTheUnloadAwaitingItAfterThatHookEnded) {
  for (const bool from_a_task : {false, true}) {
    SCOPED_TRACE(from_a_task ? "the member unloaded from the bundle's task" : "inline");
    core::Container container;
    PluginManager manager;
    auto member = std::make_shared<DepartingMember>(&manager);
    auto bundle = std::make_shared<BundleAwaitingDeparture>(&manager, member, from_a_task);
    manager.load(bundle);
    manager.load(member);
    async::run(manager.register_all(container), {.virtual_time = true});
    bool settled = false;
    async::run(unload_all_at_once(&manager, {"bundle"}, &settled), {.virtual_time = true});
    EXPECT_TRUE(settled);
    EXPECT_EQ(bundle->unloads, 1);
    EXPECT_EQ(member->unloads, 1);
    EXPECT_TRUE(manager.all().empty());
    member->departure.reset();  // the task's context holds the member's unload, and so the member
  }
}

// A wait that work a hook spawned began while the hook ran speaks, once the hook has ended, for
// the hooks around it: the member's departure waits for the helper's unload, whose hook, after
// the member's hook ended, asks for the unload of the bundle awaiting the departure; that request
// returns at once.
TEST(PluginManager, AWaitSpawnedWorkBeganInAHookSpeaksForTheHooksAroundItAfterThatHookEnded) {
  for (const bool from_a_task : {false, true}) {
    SCOPED_TRACE(from_a_task ? "the member unloaded from the bundle's task" : "inline");
    core::Container container;
    PluginManager manager;
    auto member = std::make_shared<DepartingMember>(&manager, /*through_helper=*/true);
    auto bundle = std::make_shared<BundleAwaitingDeparture>(&manager, member, from_a_task);
    manager.load(bundle);
    manager.load(member);
    manager.load(std::make_shared<HelperTakingBundle>(&manager));
    async::run(manager.register_all(container), {.virtual_time = true});
    bool settled = false;
    async::run(unload_all_at_once(&manager, {"bundle"}, &settled), {.virtual_time = true});
    EXPECT_TRUE(settled) << "the bundle's unload waits for the departure that waits for it";
    EXPECT_EQ(bundle->unloads, 1);
    EXPECT_EQ(member->unloads, 1);
    EXPECT_TRUE(manager.all().empty());
    member->departure.reset();  // the task's context holds the member's unload, and so the member
  }
}

// Plugins whose hooks unload each other (a bundle and its member, or a ring of three), all
// unloaded at once as a shutdown does: each hook waits for the next one's unload, and the request
// that closes the circle returns at once instead of waiting for an unload that waits on it. Every
// hook runs once and every plugin ends unloaded. A hook whose request waits on no one waits for
// the unload it asked for: that plugin is gone when the request returns.
TEST(PluginManager, UnloadsWhoseHooksWaitOnEachOtherSettle) {
  using Way = CallingBackPlugin::Way;
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> unloads_of;  // a plugin, and what it unloads
    Way way;
  };
  const std::vector<std::pair<std::string, std::string>> bound{{"bundle", "member"},
                                                               {"member", "bundle"}};
  const std::vector<std::pair<std::string, std::string>> ring{{"a", "b"}, {"b", "c"}, {"c", "a"}};
  const std::vector<std::pair<std::string, std::string>> chain{{"bundle", "member"},
                                                               {"member", "nothing"}};
  for (const Case& c :
       {Case{"bound to each other", bound, Way::await_unload},
        Case{"bound to each other, from spawned tasks", bound, Way::spawn_unload},
        Case{"a ring of three", ring, Way::await_unload},
        Case{"a ring of three, from spawned tasks", ring, Way::spawn_unload},
        Case{"a bundle and a member that unloads nothing", chain, Way::await_unload}}) {
    SCOPED_TRACE(c.label);
    core::Container container;
    PluginManager manager;
    std::vector<std::shared_ptr<CallingBackPlugin>> plugins;
    for (const auto& [name, also] : c.unloads_of) {
      plugins.push_back(std::make_shared<CallingBackPlugin>(&manager, name, also, c.way));
      manager.load(plugins.back());
    }
    async::run(manager.register_all(container), {.virtual_time = true});
    bool settled = false;
    async::run(unload_all_at_once(&manager, manager.all(), &settled), {.virtual_time = true});
    EXPECT_TRUE(settled) << "the hooks wait for each other for good";
    for (const auto& plugin : plugins) EXPECT_EQ(plugin->unloads, 1) << plugin->name();
    EXPECT_TRUE(manager.all().empty());
    if (c.unloads_of == chain) EXPECT_FALSE(plugins[0]->also_loaded_after);
  }
}

// A cascade `depth` plugins deep, each hook unloading the next: the bytes its unload asks for.
std::size_t cascade_bytes(int depth) {
  using Way = CallingBackPlugin::Way;
  core::Container container;
  PluginManager manager;
  for (int i = 0; i < depth; ++i) {
    manager.load(std::make_shared<CallingBackPlugin>(
        &manager, "p" + std::to_string(i), "p" + std::to_string(i + 1), Way::await_unload));
  }
  async::run(manager.register_all(container), {.virtual_time = true});
  const std::size_t bytes = test_support::bytes_allocated_by(
      [&] { async::run(manager.unload("p0"), {.virtual_time = true}); });
  EXPECT_TRUE(manager.all().empty());
  return bytes;
}

// Each unload of a cascade adds the same cost, whatever the depth it is reached at: four times as
// deep a cascade asks for about four times the memory (sixteen if each copied what encloses it).
TEST(PluginManager, AnUnloadCascadeCostsInProportionToItsDepth) {
  const std::size_t shallow = cascade_bytes(500);
  const std::size_t deep = cascade_bytes(2000);
  EXPECT_LT(static_cast<double>(deep), 6.0 * static_cast<double>(shallow))
      << shallow << " bytes at 500 plugins, " << deep << " at 2000";
}

// A link of a cascade whose `on_unload` spawns work that outlives it (it waits for `released`, or
// for the unload of "held<index>", whose hook does, begun while the hook runs), then unloads the
// next link, "p<index + 1>", if there is one.
class LingeringLink : public Plugin {
 public:
  LingeringLink(PluginManager* manager, async::Event* released, int index, int depth,
                bool in_an_unload)
      : manager_(manager),
        released_(released),
        index_(index),
        depth_(depth),
        in_an_unload_(in_an_unload) {}
  std::string name() const override { return "p" + std::to_string(index_); }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> on_unload() override {
    lingering = async::spawn(
        linger(manager_, released_, in_an_unload_ ? "held" + std::to_string(index_) : ""));
    if (in_an_unload_) co_await async::sleep(0);  // the work begins its wait while the hook runs
    if (index_ + 1 < depth_) co_await manager_->unload("p" + std::to_string(index_ + 1));
  }

  std::optional<async::TaskHandle<void>> lingering;

 private:
  static async::Task<void> linger(PluginManager* manager, async::Event* released,
                                  std::string held) {
    if (held.empty()) {
      co_await released->wait();
    } else {
      co_await manager->unload(held);
    }
  }
  PluginManager* manager_;
  async::Event* released_;
  int index_;
  int depth_;
  bool in_an_unload_;
};

async::Task<void> unload_then_release(PluginManager* manager, async::Event* released,
                                      const std::vector<std::shared_ptr<LingeringLink>>& links) {
  co_await manager->unload("p0");
  released->set();
  for (const auto& link : links) co_await *link->lingering;
}

// A cascade `depth` plugins deep whose every hook's spawned work is still running when the hooks
// around it end: the bytes its unload asks for, until that work has ended.
std::size_t lingering_cascade_bytes_here(int depth, bool in_an_unload) {
  core::Container container;
  PluginManager manager;
  async::Event released;
  std::vector<std::shared_ptr<LingeringLink>> links;
  std::vector<std::shared_ptr<ScriptedPlugin>> held;
  for (int i = 0; i < depth; ++i) {
    links.push_back(std::make_shared<LingeringLink>(&manager, &released, i, depth, in_an_unload));
    manager.load(links.back());
    if (!in_an_unload) continue;
    held.push_back(std::make_shared<ScriptedPlugin>("held" + std::to_string(i)));
    held.back()->unload_gate = &released;
    manager.load(held.back());
  }
  async::run(manager.register_all(container), {.virtual_time = true});
  const std::size_t bytes = test_support::bytes_allocated_by(
      [&] { async::run(unload_then_release(&manager, &released, links), {.virtual_time = true}); });
  EXPECT_TRUE(manager.all().empty());
  for (const auto& link : links) link->lingering.reset();  // its context holds the link's unload
  return bytes;
}

// The same, measured on a thread of its own, whose cache of coroutine frames starts empty: frames
// that earlier tests left cached would cover the whole of a shallow cascade and only part of a
// deep one, and so make the cost look as if it grew faster than the depth.
std::size_t lingering_cascade_bytes(int depth, bool in_an_unload) {
  std::size_t bytes = 0;
  std::thread([&] { bytes = lingering_cascade_bytes_here(depth, in_an_unload); }).join();
  return bytes;
}

// The end of a hook costs the same however many hooks that ran inside it still have work
// running: four times as deep a cascade asks for about four times the memory (far more if each
// hook's end visited every hook inside it).
TEST(PluginManager, ACascadeWhoseHooksWorkOutlivesThemCostsInProportionToItsDepth) {
  const std::size_t shallow = lingering_cascade_bytes(500, false);
  const std::size_t deep = lingering_cascade_bytes(2000, false);
  EXPECT_LT(static_cast<double>(deep), 6.0 * static_cast<double>(shallow))
      << shallow << " bytes at 500 plugins, " << deep << " at 2000";
}

// The waits of work that outlives its hook pass to the hooks around it at a cost that does not
// grow with the depth of the cascade they outlive: four times as deep a cascade, whose work waits
// for four times as many unloads, asks for about four times the memory; sixteen if each hook's
// end handed on every wait of the hooks inside it one by one.
TEST(PluginManager, WaitsOutlivingTheirHooksInACascadeCostInProportionToItsDepth) {
  const std::size_t shallow = lingering_cascade_bytes(500, true);
  const std::size_t deep = lingering_cascade_bytes(2000, true);
  EXPECT_LT(static_cast<double>(deep), 6.0 * static_cast<double>(shallow))
      << shallow << " bytes at 500 plugins, " << deep << " at 2000";
}

// A hub whose `on_unload` unloads its `leaves` ("leaf0", "leaf1", ...): one after another, or,
// after 10 ms, all at once from tasks it spawns.
class HubPlugin : public Plugin {
 public:
  HubPlugin(PluginManager* manager, int leaves, bool at_once)
      : manager_(manager), leaves_(leaves), at_once_(at_once) {}
  std::string name() const override { return "hub"; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> on_unload() override {
    if (!at_once_) {
      for (int i = 0; i < leaves_; ++i) co_await manager_->unload("leaf" + std::to_string(i));
      co_return;
    }
    co_await async::sleep(10);
    std::vector<async::TaskHandle<void>> unloads;
    for (int i = 0; i < leaves_; ++i) {
      unloads.push_back(async::spawn(manager_->unload("leaf" + std::to_string(i))));
    }
    for (auto& unload : unloads) co_await unload;
  }

 private:
  PluginManager* manager_;
  int leaves_;
  bool at_once_;
};

// A plugin whose `on_unload` waits `ms` before it returns.
class PausingPlugin : public Plugin {
 public:
  PausingPlugin(std::string name, double ms) : name_(std::move(name)), ms_(ms) {}
  std::string name() const override { return name_; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> on_unload() override { co_await async::sleep(ms_); }

 private:
  std::string name_;
  double ms_;
};

// A shutdown of a hub, the `size` leaves it unloads (each leaf's hook still running when the hub
// asks for it) and `size` clients whose hooks unload the hub and wait for it: the bytes it asks
// for. Every plugin ends unloaded, each hook run once.
std::size_t hub_shutdown_bytes(int size, bool at_once) {
  using Way = CallingBackPlugin::Way;
  core::Container container;
  PluginManager manager;
  for (int i = 0; i < size; ++i) {
    manager.load(
        std::make_shared<PausingPlugin>("leaf" + std::to_string(i), at_once ? 100 : 1 + i));
  }
  manager.load(std::make_shared<HubPlugin>(&manager, size, at_once));
  std::vector<std::shared_ptr<CallingBackPlugin>> clients;
  for (int i = 0; i < size; ++i) {
    clients.push_back(std::make_shared<CallingBackPlugin>(&manager, "client" + std::to_string(i),
                                                          "hub", Way::await_unload));
    manager.load(clients.back());
  }
  async::run(manager.register_all(container), {.virtual_time = true});
  const std::size_t bytes = test_support::bytes_allocated_by(
      [&] { async::run(unload_all(&manager, manager.all()), {.virtual_time = true}); });
  EXPECT_TRUE(manager.all().empty());
  for (const auto& client : clients) EXPECT_EQ(client->unloads, 1) << client->name();
  return bytes;
}

// An unload that starts to wait looks whether the one it waits for waits on it, at a cost that
// does not grow with the hooks that wait on either: a hub that many clients wait for and that
// unloads as many leaves asks for about four times the memory at four times the plugins (sixteen
// if each of its requests went through every client waiting for it). A first shutdown of the
// larger size fills the pool this thread keeps of ended coroutines' frames, so both sizes measured
// find it filled.
TEST(PluginManager, AShutdownOfAHubItsLeavesAndItsClientsCostsInProportionToThem) {
  for (const bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "leaves unloaded at once" : "leaves unloaded one after another");
    hub_shutdown_bytes(200, at_once);
    const std::size_t small = hub_shutdown_bytes(50, at_once);
    const std::size_t large = hub_shutdown_bytes(200, at_once);
    EXPECT_LT(static_cast<double>(large), 6.0 * static_cast<double>(small))
        << small << " bytes at 50 leaves and clients, " << large << " at 200";
  }
}

// How a restarting hook spends its time: `before_restart` ms until it starts the work that
// restarts its plugin (none: as it begins), then `closing` ms until it ends.
struct RestartPace {
  double before_restart = 0;
  double closing = 0;
};

// A plugin whose `on_unload` restarts it from work of its own: that work loads a new object under
// the name and unloads it, while the hook is still closing; then the hook ends. Each new object
// does the same, `restarts` times in all. It notes the allocations of this thread still held when
// each hook begins.
class ClosingRestartPlugin : public Plugin {
 public:
  ClosingRestartPlugin(PluginManager* manager, int restarts, RestartPace pace,
                       std::vector<long>* held)
      : manager_(manager), restarts_(restarts), pace_(pace), held_(held) {}
  std::string name() const override { return "restarting"; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> on_unload() override {
    held_->push_back(test_support::allocation_budget.balance);
    if (pace_.before_restart > 0) co_await async::sleep(pace_.before_restart);
    if (restarts_ > 0) async::spawn(restart_while_closing(manager_, restarts_ - 1, pace_, held_));
    co_await async::sleep(pace_.closing);
  }

 private:
  static async::Task<void> restart_while_closing(PluginManager* manager, int restarts,
                                                 RestartPace pace, std::vector<long>* held) {
    manager->load(std::make_shared<ClosingRestartPlugin>(manager, restarts, pace, held));
    co_await manager->unload("restarting");
  }

  PluginManager* manager_;
  int restarts_;
  RestartPace pace_;
  std::vector<long>* held_;
};

// Each restart's unload is started from work of a hook still running, which ends soon after: the
// unloads that ended are not kept, and the memory held stays the same restart after restart, also
// when each hook restarts its plugin at once and its successor does the same before it ended.
TEST(PluginManager, AHookThatKeepsRestartingItsPluginHoldsNoGrowingMemory) {
  struct Case {
    const char* label;
    RestartPace pace;
  };
  for (const Case& c :
       {Case{"restarts after a pause", {.before_restart = 2, .closing = 1}},
        Case{"restarts at once, then closes", {.before_restart = 0, .closing = 0}}}) {
    SCOPED_TRACE(c.label);
    core::Container container;
    PluginManager manager;
    std::vector<long> held;
    held.reserve(1001);
    manager.load(std::make_shared<ClosingRestartPlugin>(&manager, 1000, c.pace, &held));
    async::run(manager.register_all(container), {.virtual_time = true});
    test_support::allocation_budget = {.on = true, .budget = -1, .balance = 0};
    const auto restarts_end = [&]() -> async::Task<void> {
      co_await manager.unload("restarting");
      // The last restart begins within `before_restart` of each one before; its unload is over
      // well within this.
      co_await async::sleep((c.pace.before_restart + 1) * 1001 + c.pace.closing + 10);
    };
    async::run(restarts_end(), {.virtual_time = true});
    test_support::allocation_budget.on = false;
    ASSERT_EQ(held.size(), 1001U);
    EXPECT_TRUE(manager.all().empty());
    // One allocation kept per restart would be 900 more at the thousandth than at the hundredth.
    EXPECT_LT(held[1000] - held[100], 50) << held[100] << " allocations held at the hundredth "
                                          << "restart, " << held[1000] << " at the thousandth";
  }
}

async::Task<void> unload_within(PluginManager* manager, std::string name, double ms,
                                bool* timed_out) {
  try {
    co_await async::wait_for(manager->unload(std::move(name)), ms);
  } catch (const host::TimeoutError&) {
    *timed_out = true;
  }
}

async::Task<void> open_after(async::Event* gate, double ms) {
  co_await async::sleep(ms);
  gate->set();
}

// An unload waiting for another's hook waits no longer than its own caller allows, and when the
// other's caller gives up before the hook ends, the waiting unload runs the hook itself.
TEST(PluginManager, AnUnloadWaitingForAnotherIsBoundedByItsOwnCaller) {
  const auto forecaster = [](Registrar& r) { r.service<Forecaster, OpenForecaster>(); };
  {  // The hook never answers: each caller's deadline ends its own wait.
    core::Container container;
    PluginManager manager;
    async::Event never;
    auto stuck = std::make_shared<ScriptedPlugin>("stuck", forecaster);
    manager.load(stuck);
    async::run(manager.register_all(container));
    stuck->unload_gate = &never;
    bool first_timed_out = false;
    bool second_timed_out = false;
    async::run(async::gather(unload_within(&manager, "stuck", 20, &first_timed_out),
                             unload_within(&manager, "stuck", 10, &second_timed_out)),
               {.virtual_time = true});
    EXPECT_TRUE(first_timed_out);
    EXPECT_TRUE(second_timed_out);
    EXPECT_EQ(stuck->unloads, 1);
    EXPECT_TRUE(container.has_registered_service("Forecaster"));
    stuck->unload_gate = nullptr;  // the next unload is a new one
    async::run(manager.unload("stuck"));
    EXPECT_EQ(stuck->unloads, 2);
    EXPECT_TRUE(manager.all().empty());
  }
  {  // The first caller gives up at 10; the hook would have answered at 15: the second unload,
     // which has no deadline, runs the hook again and withdraws the plugin.
    core::Container container;
    PluginManager manager;
    async::Event gate;
    auto slow = std::make_shared<ScriptedPlugin>("slow", forecaster);
    manager.load(slow);
    async::run(manager.register_all(container));
    slow->unload_gate = &gate;
    bool first_timed_out = false;
    std::string second_error = "none";
    async::run(
        async::gather(unload_within(&manager, "slow", 10, &first_timed_out),
                      unload_noting_error(&manager, "slow", &second_error), open_after(&gate, 15)),
        {.virtual_time = true});
    EXPECT_TRUE(first_timed_out);
    EXPECT_EQ(second_error, "none");
    EXPECT_EQ(slow->unloads, 2);
    EXPECT_FALSE(container.has_registered_service("Forecaster"));
    EXPECT_TRUE(manager.all().empty());
  }
}

// A plugin whose `on_unload` waits for a gate that never opens and turns its cancellation into
// an error of its own, as a hook that reports every way it ends may.
class ReportingPlugin : public Plugin {
 public:
  explicit ReportingPlugin(async::Event* never) : never_(never) {}
  std::string name() const override { return "stuck"; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> on_unload() override {
    ++unloads;
    try {
      co_await never_->wait();
    } catch (...) {
      throw host::RuntimeError("closing was cut");
    }
  }
  int unloads = 0;

 private:
  async::Event* never_;
};

async::Task<void> drop_manager_while_unloading(std::unique_ptr<PluginManager> manager) {
  async::spawn(manager->unload("stuck"));
  async::spawn(manager->unload("stuck"));  // a second, waiting for the first
  co_await async::sleep(1);
  manager.reset();
}

// Unloads still pending when the loop ends are cancelled after their host destroyed the manager:
// they touch nothing of it (the sanitizer build sees any read of the freed manager), also when
// the hook turns its cancellation into an error.
TEST(PluginManager, UnloadsPendingWhenTheLoopEndsTouchNoDestroyedManager) {
  async::Event never;
  auto waiting = std::make_shared<ScriptedPlugin>("stuck");
  waiting->unload_gate = &never;
  auto reporting = std::make_shared<ReportingPlugin>(&never);
  for (const std::shared_ptr<Plugin>& plugin :
       std::vector<std::shared_ptr<Plugin>>{waiting, reporting}) {
    auto manager = std::make_unique<PluginManager>();
    manager->load(plugin);
    async::run(drop_manager_while_unloading(std::move(manager)), {.virtual_time = true});
  }
  EXPECT_EQ(waiting->unloads, 1);
  EXPECT_EQ(reporting->unloads, 1);
}

// A plugin whose `on_unload` waits for a gate that never opens and, cut, returns as if it had
// closed, as a hook that absorbs its cancellation may.
class AbsorbingPlugin : public Plugin {
 public:
  explicit AbsorbingPlugin(async::Event* never) : never_(never) {}
  std::string name() const override { return "stuck"; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> on_unload() override {
    ++unloads;
    try {
      co_await never_->wait();
    } catch (const async::CancelledError&) {
    }
  }
  int unloads = 0;

 private:
  async::Event* never_;
};

// The first caller gives up at 2 and the host destroys the manager in the same turn, while a
// second unload waits for the first: woken, the second finds the manager gone.
async::Task<void> drop_manager_as_the_first_unload_gives_up(
    std::unique_ptr<PluginManager> manager) {
  bool timed_out = false;
  async::spawn(unload_within(manager.get(), "stuck", 2, &timed_out));
  co_await async::sleep(1);
  async::spawn(manager->unload("stuck"));
  co_await async::sleep(1);
  manager.reset();
}

// An unload that outlives its destroyed manager touches nothing of it, however it goes on: woken
// by the unload it waited for, or through a hook that returns once cut.
TEST(PluginManager, AnUnloadOutlivingItsManagerTouchesNothingOfIt) {
  async::Event never;
  {
    auto waiting = std::make_shared<ScriptedPlugin>("stuck");
    waiting->unload_gate = &never;
    auto manager = std::make_unique<PluginManager>();
    manager->load(waiting);
    async::run(drop_manager_as_the_first_unload_gives_up(std::move(manager)),
               {.virtual_time = true});
    EXPECT_EQ(waiting->unloads, 1);
  }
  {
    auto absorbing = std::make_shared<AbsorbingPlugin>(&never);
    auto manager = std::make_unique<PluginManager>();
    manager->load(absorbing);
    async::run(drop_manager_while_unloading(std::move(manager)), {.virtual_time = true});
    EXPECT_EQ(absorbing->unloads, 1);
  }
}

// A plugin whose `on_unload` restarts it: a task it spawns loads a fresh instance under the name
// and unloads that one in turn, until `cycles` unloads have run. `live` counts the instances
// alive, `live_at_last` what the last hook saw.
struct RestartCount {
  int cycles = 0;
  int unloads = 0;
  int live = 0;
  int live_at_last = 0;
};

async::Task<void> restart(PluginManager* manager, RestartCount* count);

class RestartingPlugin : public Plugin {
 public:
  RestartingPlugin(PluginManager* manager, RestartCount* count) : manager_(manager), count_(count) {
    ++count_->live;
  }
  ~RestartingPlugin() override { --count_->live; }
  std::string name() const override { return "restarting"; }
  std::string version() const override { return "1.0.0"; }
  async::Task<void> on_unload() override {
    if (++count_->unloads == count_->cycles) {
      count_->live_at_last = count_->live;
    } else {
      async::spawn(restart(manager_, count_));
    }
    co_return;
  }

 private:
  PluginManager* manager_;
  RestartCount* count_;
};

async::Task<void> restart(PluginManager* manager, RestartCount* count) {
  co_await async::sleep(1);
  manager->load(std::make_shared<RestartingPlugin>(manager, count));
  co_await manager->unload("restarting");
}

async::Task<void> unload_and_let_restarts_run(PluginManager* manager, RestartCount* count) {
  co_await manager->unload("restarting");
  co_await async::sleep(count->cycles + 1);
}

// The unloads a hook's spawned work starts keep no earlier unload, nor its plugin, alive once
// that unload has ended: a plugin that restarts itself a hundred times holds no hundred instances.
TEST(PluginManager, UnloadsStartedFromAHooksWorkKeepNoEndedUnloadAlive) {
  PluginManager manager;
  RestartCount count{.cycles = 100};
  manager.load(std::make_shared<RestartingPlugin>(&manager, &count));
  async::run(unload_and_let_restarts_run(&manager, &count), {.virtual_time = true});
  EXPECT_EQ(count.unloads, 100);
  EXPECT_LE(count.live_at_last, 2);  // the one unloading, and the one before it
  EXPECT_TRUE(manager.all().empty());
}

}  // namespace
}  // namespace korvel::plugins
