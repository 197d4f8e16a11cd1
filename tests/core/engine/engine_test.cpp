#include "korvel/core/engine/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvel/async/run.hpp"
#include "korvel/errors/config.hpp"
#include "korvel/events/base.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/observability/collector.hpp"
#include "korvel/observability/exporters/base.hpp"
#include "korvel/runtime/implementation.hpp"
#include "korvel/runtime/knowledge/community/store.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"
#include "korvel/runtime/knowledge/runtime/runtime.hpp"
#include "korvel/swarm/manager_impl.hpp"
#include "support/handled_cancel.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::core {
namespace {

std::shared_ptr<config::Config> quiet_config() {
  auto config = std::make_shared<config::Config>();
  config->logging.level = "CRITICAL";
  return config;
}

// The engine's own log events and the lifecycle events it emits, in order.
std::vector<std::string> journal_of(const logging::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& event : capture.events()) {
    if (event.logger_name == "korvel") out.push_back(event.event);
  }
  return out;
}

void record_lifecycle_events(Engine& engine, std::vector<Value>* seen) {
  for (const char* state : {"initializing", "ready", "running", "shutting_down", "stopped"}) {
    std::string name = std::string("lifecycle.") + state;
    engine.events()->on(name, events::make_handler([seen, name, &engine](const events::Event& e) {
                          seen->push_back(Value{
                              {"event", name}, {"data", e.data}, {"running", engine.is_running()}});
                        }));
  }
}

TEST(Engine, ConstructionBuildsOnlyTheLoggerAndTheEventBus) {
  auto config = quiet_config();
  auto backend = std::make_shared<memory::backend::InMemoryBackend>();
  Engine engine({.config = config, .config_path = "/no/such/file.yaml", .memory = backend});
  EXPECT_EQ(&engine.config(), config.get());
  EXPECT_FALSE(engine.is_running());
  EXPECT_EQ(engine.lifecycle().state(), LifecycleState::CREATED);
  EXPECT_EQ(engine.collector(), nullptr);
  EXPECT_EQ(engine.logger(), engine.container().get<logging::Logger>("logger"));
  EXPECT_EQ(engine.events(), engine.container().get<events::EventEmitter>("event_emitter"));
  EXPECT_FALSE(engine.container().providers().observability_collector->built());
  EXPECT_EQ(engine.container().get<memory::backend::MemoryBackend>("memory.backend"), backend);

  // The container holds the configuration as a plain map taken at construction.
  engine.config().app_name = "changed";
  EXPECT_EQ(engine.container().config().section("app_name"), "korvel");
  EXPECT_EQ(engine.container().config().section("logging.level"), "CRITICAL");
}

TEST(Engine, AConfigurationFileThatDoesNotValidateIsRefused) {
  auto path = std::filesystem::temp_directory_path() / "engine_test_bad_config.yaml";
  std::ofstream(path) << "port: 0\n";
  EXPECT_THROW(Engine({.config_path = path.string()}), errors::ConfigValidationError);
  std::filesystem::remove(path);
}

// Settings the first use would refuse are refused by the start, naming the key; their usable
// neighbours still start.
TEST(Engine, StartRefusesSettingsTheirFirstUseWouldRefuse) {
  struct Case {
    const char* name;
    Value memory, knowledge, swarm;
    const char* named;  // empty: the engine starts
  };
  const Case cases[] = {
      {"misspelt backend",
       {{"backend", "sqlit"}},
       nullptr,
       nullptr,
       "config.memory.backend: Unknown memory backend 'sqlit'"},
      {"backend option nothing reads",
       {{"backend", "sqlite"}, {"options", {{"pth", "x.db"}}}},
       nullptr,
       nullptr,
       "'pth'"},
      {"url without a backend", {{"url", "/tmp/never.db"}}, nullptr, nullptr, "config.memory.url"},
      {"misspelt strategy",
       {{"options", {{"strategy", "semantc"}}}},
       nullptr,
       nullptr,
       "config.memory.options['strategy']: Unknown memory strategy 'semantc'"},
      {"misspelt embedder",
       {{"options", {{"embedder", "tfid"}}}},
       nullptr,
       nullptr,
       "config.memory.options['embedder']: Unknown memory embedder 'tfid'"},
      {"misspelt reranker",
       {{"options", {{"reranker", "keywrd"}}}},
       nullptr,
       nullptr,
       "config.memory.options['reranker']: Unknown memory reranker 'keywrd'"},
      {"misspelt planner",
       {{"options", {{"planner", "rules"}}}},
       nullptr,
       nullptr,
       "config.memory.options['planner']: Unknown memory planner 'rules'"},
      {"quota that is no number",
       {{"options", {{"quota_max_records", "many"}}}},
       nullptr,
       nullptr,
       "quota_max_records"},
      {"selection model that is no file",
       {{"options", {{"selection_model", "/no/such/model.json"}}}},
       nullptr,
       nullptr,
       "selection_model"},
      {"knowledge integer of another kind",
       nullptr,
       {{"options", {{"child_chunk_size", "abc"}}}},
       nullptr,
       "child_chunk_size"},
      {"knowledge switch that is no flag",
       nullptr,
       {{"options", {{"incremental", "sometimes"}}}},
       nullptr,
       "incremental"},
      {"graph path without a file name",
       nullptr,
       {{"options", {{"graph_db_path", "/"}}}},
       nullptr,
       "graph database path"},
      {"swarm number that is no number",
       nullptr,
       nullptr,
       {{"max_sessions", "abc"}},
       "max_sessions"},
      {"usable memory",
       {{"backend", "memory"}, {"options", {{"strategy", "keyword"}}}},
       nullptr,
       nullptr,
       ""},
      {"usable knowledge", nullptr, {{"options", {{"child_chunk_size", 200}}}}, nullptr, ""},
      {"usable swarm", nullptr, nullptr, {{"max_sessions", "10"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = quiet_config();
    if (!c.memory.is_null()) config->memory = validate<config::MemoryConfig>(c.memory);
    if (!c.knowledge.is_null()) config->knowledge = validate<config::KnowledgeConfig>(c.knowledge);
    if (!c.swarm.is_null()) {
      for (const auto& item : c.swarm.items()) config->swarm[item.key()] = item.value();
    }
    Engine engine({.config = config});
    try {
      async::run(engine.start());
      EXPECT_STREQ(c.named, "");
      async::run(engine.stop());
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(c.named), "");
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
      EXPECT_FALSE(engine.is_running());
    }
  }
}

// The backend the host installed is the one in use: the section's backend settings decide
// nothing and are not judged.
TEST(Engine, StartLeavesTheBackendSettingsOfAnInstalledBackendAlone) {
  auto config = quiet_config();
  config->memory = validate<config::MemoryConfig>(Value{{"backend", "sqlit"}, {"url", "x"}});
  Engine engine({.config = config, .memory = std::make_shared<memory::backend::InMemoryBackend>()});
  async::run(engine.start());
  async::run(engine.stop());
}

// Settings only a service the host replaced would read decide nothing and are not judged; those
// a service still built from them reads are.
TEST(Engine, StartJudgesOnlyTheSettingsOfServicesStillBuiltFromThem) {
  struct Case {
    const char* name;
    Value knowledge, swarm;
    bool replace_runtime, replace_graph_stores, replace_swarm;
    const char* named;  // empty: the engine starts
  };
  const Case cases[] = {
      {"knowledge option of a replaced runtime",
       {{"options", {{"child_chunk_size", "abc"}}}},
       nullptr,
       true,
       false,
       false,
       ""},
      {"graph path beside a replaced runtime",
       {{"options", {{"graph_db_path", "/"}}}},
       nullptr,
       true,
       false,
       false,
       "graph database path"},
      {"graph path of replaced graph stores",
       {{"options", {{"graph_db_path", "/"}}}},
       nullptr,
       true,
       true,
       false,
       ""},
      {"swarm number of replaced swarm services",
       nullptr,
       {{"max_sessions", "abc"}},
       false,
       false,
       true,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = quiet_config();
    if (!c.knowledge.is_null()) config->knowledge = validate<config::KnowledgeConfig>(c.knowledge);
    if (!c.swarm.is_null()) {
      for (const auto& item : c.swarm.items()) config->swarm[item.key()] = item.value();
    }
    Engine engine({.config = config});
    auto& providers = engine.container().providers();
    if (c.replace_runtime) {
      providers.knowledge_runtime->override_with_object(
          std::make_shared<runtime::knowledge::KnowledgeRuntime>(
              runtime::knowledge::KnowledgeRuntimeOptions{}));
    }
    if (c.replace_graph_stores) {
      providers.doc_graph_store->override_with_object(
          std::make_shared<runtime::knowledge::InMemoryGraphStore>());
      providers.community_store->override_with_object(
          std::make_shared<runtime::knowledge::community::InMemoryCommunityStore>());
    }
    if (c.replace_swarm) {
      providers.swarm.manager->override_with_object(
          std::make_shared<swarm::InMemorySwarmManager>());
      providers.swarm.coordinator->override_with_object(nullptr);
    }
    try {
      async::run(engine.start());
      EXPECT_STREQ(c.named, "");
      async::run(engine.stop());
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
      EXPECT_NE(std::string(c.named), "") << e.what();
    }
  }
}

TEST(Engine, StartAndStopLogAndAnnounceEveryTransitionInOrder) {
  logging::LogCapture capture;
  Engine engine({.config = quiet_config()});
  std::vector<Value> seen;
  record_lifecycle_events(engine, &seen);
  std::vector<std::string> host_hook;
  engine.lifecycle().on(LifecycleState::READY, [&](LifecycleState old_state, LifecycleState now) {
    host_hook.push_back(host::to_string(old_state) + "->" + host::to_string(now));
  });

  async::run(engine.start());
  EXPECT_TRUE(engine.is_running());
  ASSERT_NE(engine.collector(), nullptr);
  async::run(engine.stop());
  EXPECT_FALSE(engine.is_running());
  EXPECT_NE(engine.collector(), nullptr);  // kept after stop

  EXPECT_EQ(
      journal_of(capture),
      (std::vector<std::string>{"engine_starting", "lifecycle_transition", "lifecycle_transition",
                                "lifecycle_transition", "engine_started", "engine_stopping",
                                "lifecycle_transition", "lifecycle_transition", "engine_stopped"}));
  EXPECT_EQ(capture.events()[0].fields,
            (Value{{"app_name", "korvel"}, {"environment", "development"}}));
  EXPECT_EQ(host_hook, (std::vector<std::string>{"initializing->ready"}));
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], (Value{{"event", "lifecycle.initializing"},
                            {"data", {{"old_state", "created"}, {"new_state", "initializing"}}},
                            {"running", false}}));
  EXPECT_EQ(seen[2]["running"], true);  // the state is set before the handlers run
  EXPECT_EQ(seen[3]["running"], false);
  EXPECT_EQ(seen[4]["data"], (Value{{"old_state", "shutting_down"}, {"new_state", "stopped"}}));
}

// Registers one service; counts how often it was asked to.
class CountingModule : public Module {
 public:
  explicit CountingModule(bool fails = false) : fails_(fails) {}
  std::string name() const override { return "counting"; }
  void register_(Container& container) override {
    if (fails_) throw host::RuntimeError("module refused");
    ++registrations;
    container.register_factory<int>([] { return std::make_shared<int>(42); });
  }
  void configure(const Value&) override {}
  int registrations = 0;

 private:
  bool fails_;
};

TEST(Engine, ModulesRegisterAtStartButNotAgainWhileRunning) {
  Engine engine({.config = quiet_config()});
  auto module = std::make_shared<CountingModule>();
  engine.register_module(module);
  EXPECT_EQ(module->registrations, 0);
  std::vector<Value> seen;
  record_lifecycle_events(engine, &seen);
  async::run(engine.start());
  async::run(engine.start());  // a second start while running
  EXPECT_EQ(module->registrations, 1);
  EXPECT_EQ(*engine.container().resolve<int>(), 42);
  EXPECT_EQ(seen[3]["data"]["old_state"], "running");
}

TEST(Engine, AFailingModuleEndsTheStartBeforeTheLifecycleMoves) {
  Engine engine({.config = quiet_config()});
  engine.register_module(std::make_shared<CountingModule>(true));
  EXPECT_THROW(async::run(engine.start()), host::RuntimeError);
  EXPECT_EQ(engine.lifecycle().state(), LifecycleState::CREATED);
  EXPECT_EQ(engine.collector(), nullptr);
}

// A raising lifecycle handler ends start or stop with the state already moved to its target.
TEST(Engine, ARaisingLifecycleHandlerEndsTheTransitionsThere) {
  struct Case {
    std::string event;
    LifecycleState left;
  };
  const std::vector<Case> cases = {
      {"lifecycle.ready", LifecycleState::READY},
      {"lifecycle.initializing", LifecycleState::INITIALIZING},
      {"lifecycle.shutting_down", LifecycleState::SHUTTING_DOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    Engine engine({.config = quiet_config()});
    logging::LogCapture capture;
    engine.events()->on(
        c.event, events::make_handler([](const events::Event&) { throw host::ValueError("no"); }));
    const bool in_stop = c.left == LifecycleState::SHUTTING_DOWN;
    if (in_stop) {
      EXPECT_THROW(async::run(engine.stop()), host::ValueError);
    } else {
      EXPECT_THROW(async::run(engine.start()), host::ValueError);
      EXPECT_NE(engine.collector(), nullptr);
    }
    EXPECT_EQ(engine.lifecycle().state(), c.left);
    EXPECT_FALSE(engine.is_running());
    // Neither "engine_started" nor "engine_stopped": the transition's own log line is the last.
    EXPECT_EQ(journal_of(capture).back(), "lifecycle_transition");
  }
}

// Counts the collector's shutdowns of it.
struct ShutdownCount : observability::exporters::TraceExporter {
  void export_(const observability::tracing::SpanBatch&) override {}
  void shutdown() override { ++shutdowns; }
  int shutdowns = 0;
};

async::Task<void> start_then(Engine& engine, bool stop) {
  co_await engine.start();
  if (stop) co_await engine.stop();
}

// A hook's own CancelledError (it stopped a worker of its own; nobody cancelled the caller, which
// may have handled a cancel before) is the hook's failure: start or stop raises it as an ordinary
// error in the state the hook was entering, and stop still shuts the collector down.
TEST(Engine, AHooksOwnCancelFailsTheTransitionAndStopStillShutsTheCollectorDown) {
  struct Case {
    const char* name;
    LifecycleState hooked;
    bool after_a_handled_cancel;
  };
  const Case cases[] = {
      {"stop, fresh caller", LifecycleState::SHUTTING_DOWN, false},
      {"stop, caller that handled a cancel", LifecycleState::SHUTTING_DOWN, true},
      {"start, caller that handled a cancel", LifecycleState::READY, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine({.config = quiet_config()});
    engine.lifecycle().on(
        c.hooked, [](LifecycleState, LifecycleState) { return test_support::stop_own_worker(); });
    const bool in_stop = c.hooked == LifecycleState::SHUTTING_DOWN;
    auto exporter = std::make_shared<ShutdownCount>();
    if (in_stop) {
      async::run(engine.start());
      engine.collector()->add_trace_exporter(exporter);
    }
    async::Task<void> work = in_stop ? engine.stop() : start_then(engine, false);
    try {
      async::run(c.after_a_handled_cancel ? test_support::after_a_handled_cancel(std::move(work))
                                          : std::move(work));
      ADD_FAILURE() << "no error";
    } catch (const host::RuntimeError& error) {
      EXPECT_NE(std::string(error.what()).find("ended with a CancelledError of its own"),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(engine.lifecycle().state(), c.hooked);
    EXPECT_EQ(exporter->shutdowns, in_stop ? 1 : 0);
  }
}

// A cancel of stop's caller, which handled a cancel before, ends the stop at once, collector and
// all.
TEST(Engine, ACancelOfStopsCallerEndsItAtOnce) {
  Engine engine({.config = quiet_config()});
  engine.lifecycle().on(LifecycleState::SHUTTING_DOWN,
                        [](LifecycleState, LifecycleState) { return async::sleep(60000); });
  async::run(engine.start());
  auto exporter = std::make_shared<ShutdownCount>();
  engine.collector()->add_trace_exporter(exporter);
  EXPECT_TRUE(async::run(test_support::cancelled_at_once_after_a_handled_cancel(engine.stop(), 5),
                         {.virtual_time = true}));
  EXPECT_EQ(engine.lifecycle().state(), LifecycleState::SHUTTING_DOWN);
  EXPECT_EQ(exporter->shutdowns, 0);
}

TEST(Engine, StopOfANeverStartedEngineMovesFromCreatedAndShutsNothingDown) {
  Engine engine({.config = quiet_config()});
  std::vector<Value> seen;
  record_lifecycle_events(engine, &seen);
  async::run(engine.stop());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["data"]["old_state"], "created");
  EXPECT_EQ(engine.lifecycle().state(), LifecycleState::STOPPED);
}

async::Task<void> scoped_body_that_fails(Engine& engine, bool* was_running) {
  *was_running = engine.is_running();
  throw host::ValueError("body failed");
  co_return;
}

TEST(Engine, ScopedUseAlwaysStopsAndRethrowsTheBodysError) {
  Engine engine({.config = quiet_config()});
  bool was_running = false;
  EXPECT_THROW(async::run(engine.scoped(
                   [&was_running](Engine& e) { return scoped_body_that_fails(e, &was_running); })),
               host::ValueError);
  EXPECT_TRUE(was_running);
  EXPECT_EQ(engine.lifecycle().state(), LifecycleState::STOPPED);
}

async::Task<Value> echo(runtime::RuntimeContext& context) {
  co_return context.request ? context.request->data : Value("no request");
}

void register_echo(Engine& engine, const std::string& capability) {
  auto entry =
      std::make_shared<capabilities::ImplementationEntry>(capabilities::ImplementationEntry{
          .name = "echo", .plugin = "test", .implementation = runtime::CapabilityCallable(echo)});
  engine.capabilities()->register_(
      std::make_shared<capabilities::CapabilityDescriptor>(
          capabilities::CapabilityDescriptor{.name = capability}),
      std::make_shared<capabilities::ImplementationList>(capabilities::ImplementationList{entry}));
}

TEST(Engine, RunSendsTheDataToTheNamedCapabilityThroughOnePipeline) {
  Engine engine({.config = quiet_config()});
  Response missing = async::run(engine.run("hello"));  // never started: runs all the same
  EXPECT_TRUE(missing.data.is_null());
  EXPECT_EQ(missing.metadata["error"]["code"], "CAPABILITY_NOT_FOUND");

  auto pipeline = engine.pipeline();
  EXPECT_EQ(engine.pipeline(), pipeline);
  register_echo(engine, "summarize");  // after the pipeline was built
  Response first = async::run(engine.run("hello", "summarize"));
  Response second = async::run(engine.run("hello", "summarize"));
  EXPECT_EQ(first.data, "hello");
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(engine.pipeline(), pipeline);
}

}  // namespace
}  // namespace korvel::core
