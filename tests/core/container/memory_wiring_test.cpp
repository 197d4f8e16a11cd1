#include <gtest/gtest.h>

#include <filesystem>

#include "core/container/support/path_backend.hpp"
#include "korvel/async/run.hpp"
#include "korvel/config/base.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/core/container/memory_builders.hpp"
#include "korvel/core/engine/engine.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/pipeline/feedback_store.hpp"
#include "korvel/memory/pipeline/search.hpp"
#include "support/log_records.hpp"

namespace korvel::core {
namespace {

using memory::MemoryRecord;
using memory::MemoryRuntime;
using memory::TenantContext;
using memory::backend::InMemoryBackend;
using memory::backend::MemoryBackend;
using memory::pipeline::MemoryPipeline;
using memory::pipeline::PipelineResult;

const char* const PIPELINES[] = {"store",   "search",   "update",      "delete",  "archive",
                                 "restore", "feedback", "consolidate", "navigate"};

std::shared_ptr<MemoryRecord> record(std::string id, std::string tenant, std::string content) {
  return std::make_shared<MemoryRecord>(
      MemoryRecord{.id = std::move(id), .content = std::move(content), .tenant = tenant});
}

TEST(MemoryWiring, OneBackendGraphAndMetricsServeEveryPipelineAndTheRuntime) {
  Container container;
  EXPECT_FALSE(container.providers().memory.backend->built());
  auto runtime = container.get<MemoryRuntime>("memory.runtime");
  auto backend = container.get<MemoryBackend>("memory.backend");
  EXPECT_NE(std::dynamic_pointer_cast<InMemoryBackend>(backend), nullptr);
  EXPECT_EQ(container.get<memory::MemoryRuntime>("memory_runtime"), runtime);
  EXPECT_EQ(container.get<embedding::EmbeddingProvider>("memory.embedder"), nullptr);
  auto metrics = container.get<memory::pipeline::MemoryMetrics>("memory.metrics");
  EXPECT_EQ(runtime->metrics(), metrics);
  EXPECT_TRUE(container.providers().memory.record_locks->built());
  for (const char* name : PIPELINES) {
    SCOPED_TRACE(name);
    auto pipeline = container.get<MemoryPipeline>(std::string("memory.pipelines.") + name);
    EXPECT_EQ(pipeline, container.get<MemoryPipeline>(std::string("memory.pipelines.") + name));
    EXPECT_NE(std::dynamic_pointer_cast<memory::pipeline::InstrumentedPipeline>(pipeline), nullptr);
    EXPECT_EQ(host::to_string(pipeline->name()), name);
  }

  // What the runtime stores lands in the one backend, and its timing in the one metrics object.
  const TenantContext acme{.tenant_id = "acme", .user_id = "ada"};
  PipelineResult stored = async::run(runtime->store(record("m1", "acme", "likes tea"), acme));
  ASSERT_TRUE(stored.success) << stored.error.value_or("");
  EXPECT_NE(async::run(backend->get("m1", "acme")), nullptr);
  PipelineResult found =
      async::run(runtime->search(memory::MemorySearchQuery::make({.text = "tea"}), acme));
  ASSERT_TRUE(found.success);
  ASSERT_NE(found.page(), nullptr);
  EXPECT_EQ(found.page()->items.size(), 1u);
  EXPECT_EQ(metrics->stats()["store"]["count"], 1);
  EXPECT_EQ(metrics->stats()["search"]["count"], 1);
}

// Answers every request with a success, counting them.
class CountingPipeline : public MemoryPipeline {
 public:
  memory::pipeline::MemoryOperation name() const noexcept override {
    return memory::pipeline::MemoryOperation::SEARCH;
  }
  async::Task<PipelineResult> execute(const memory::pipeline::PipelineRequest&) override {
    ++calls;
    co_return PipelineResult::ok();
  }
  int calls = 0;
};

TEST(MemoryWiring, TheRuntimeSearchesWithTheSearchPipelineOfTheTree) {
  Container container;
  auto spy = std::make_shared<CountingPipeline>();
  container.override_providers(
      {{"memory.pipelines.search", make_object_provider<MemoryPipeline>(spy)}});
  auto runtime = container.get<MemoryRuntime>("memory.runtime");
  async::run(runtime->search(memory::MemorySearchQuery::make({.text = "tea"}), std::nullopt));
  EXPECT_EQ(spy->calls, 1);
}

TEST(MemoryWiring, APipelineBuildsOnlyWhatItNeeds) {
  Container container;
  container.get<MemoryPipeline>("memory.pipelines.navigate");
  const auto& memory = container.providers().memory;
  EXPECT_TRUE(memory.pipelines.navigate->built());
  EXPECT_TRUE(memory.backend->built());
  EXPECT_TRUE(memory.metrics->built());
  for (const auto& provider :
       {memory.pipelines.store, memory.pipelines.search, memory.pipelines.update,
        memory.pipelines.delete_, memory.pipelines.archive, memory.pipelines.restore,
        memory.pipelines.feedback, memory.pipelines.consolidate}) {
    SCOPED_TRACE(provider->path());
    EXPECT_FALSE(provider->built());
  }
  EXPECT_FALSE(memory.graph->built());
  EXPECT_FALSE(memory.embedder->built());
  EXPECT_FALSE(memory.record_locks->built());
  EXPECT_FALSE(memory.runtime->built());
}

TEST(MemoryWiring, AnUnknownStrategyFailsOnlySearchAndTheRuntime) {
  Container container;
  container.config().load({{"memory", {{"options", {{"strategy", "bm25"}}}}}});
  for (const char* name : PIPELINES) {
    SCOPED_TRACE(name);
    const std::string path = std::string("memory.pipelines.") + name;
    if (std::string(name) == "search") {
      EXPECT_THROW(container.get<MemoryPipeline>(path), host::ValueError);
    } else {
      EXPECT_NE(container.get<MemoryPipeline>(path), nullptr);
    }
  }
  EXPECT_THROW(container.get<MemoryRuntime>("memory.runtime"), host::ValueError);
}

namespace other {
// An unrelated interface that happens to share the storage contract's class name.
struct MemoryBackend {
  virtual ~MemoryBackend() = default;
};
}  // namespace other

TEST(MemoryWiring, TheBackendComesFromTheInstalledTheConfiguredTheRegisteredOrTheDefault) {
  struct Case {
    const char* name;
    Value memory;  // the configuration's memory section
    bool register_backend = false;
    bool register_other = false;
    std::string expected;  // the backend's class, or the code it fails with
    bool warns = false;
  };
  const Case cases[] = {
      {"nothing", nullptr, false, false, "InMemoryBackend"},
      {"configured",
       {{"backend", "path_backend"}, {"options", {{"path", "a.db"}}}},
       false,
       false,
       "PathBackend"},
      {"configured over a registered one",
       {{"backend", "path_backend"}},
       true,
       false,
       "PathBackend",
       true},
      {"registered", nullptr, true, false, "PathBackend"},
      {"an empty spec: no option check",
       {{"backend", ""}, {"options", {{"pth", 1}}}},
       false,
       false,
       "InMemoryBackend"},
      {"in memory with a url: refused, the url would be dropped",
       {{"backend", "memory"}, {"url", "x"}},
       false,
       false,
       "MEMORY_BACKEND_INVALID_OPTIONS"},
      {"a url without a backend: refused",
       {{"url", "/tmp/never.db"}},
       false,
       false,
       "MEMORY_BACKEND_INVALID_OPTIONS"},
      {"a url without a backend beside a registered one: the registered one reads it",
       {{"url", "/tmp/never.db"}},
       true,
       false,
       "PathBackend"},
      {"an empty url names no address", {{"url", ""}}, false, false, "InMemoryBackend"},
      {"a null url", {{"backend", "memory"}, {"url", nullptr}}, false, false, "InMemoryBackend"},
      {"in memory takes no option",
       {{"backend", "memory"}, {"options", {{"extra", 1}}}},
       false,
       false,
       "MEMORY_BACKEND_INVALID_OPTIONS"},
      {"a misspelt option",
       {{"backend", "path_backend"}, {"options", {{"pth", "a.db"}}}},
       false,
       false,
       "MEMORY_BACKEND_INVALID_OPTIONS"},
      {"an unknown spec", {{"backend", "no.such:Backend"}}, false, false, "MEMORY_BACKEND_UNKNOWN"},
      {"a registered object of another interface", nullptr, false, true, "MEMORY_BACKEND_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::LogCapture capture;
    Container container;
    test_support::register_path_backend(container);
    if (!c.memory.is_null()) container.config().load({{"memory", c.memory}});
    int registered_builds = 0;
    if (c.register_backend) {
      container.register_factory<MemoryBackend>([&registered_builds] {
        ++registered_builds;
        return std::make_shared<test_support::PathBackend>();
      });
    }
    if (c.register_other) {
      container.register_factory<other::MemoryBackend>(
          [] { return std::make_shared<other::MemoryBackend>(); });
    }
    try {
      auto backend = container.get<MemoryBackend>("memory.backend");
      EXPECT_EQ(backend->class_name(), c.expected);
      EXPECT_EQ(registered_builds, c.register_backend && !c.warns ? 1 : 0);
    } catch (const errors::MemoryOperationError& e) {
      EXPECT_EQ(e.code(), c.expected) << e.what();
      if (c.register_other) {
        EXPECT_EQ(std::string(e.what()),
                  "Plugin-registered 'MemoryBackend' service (" +
                      e.details()["resolved"].get<std::string>() +
                      ") is not an instance of korvel.memory.backend.MemoryBackend. " +
                      std::string(memory::backend::TWIN_ABC_HINT));
        EXPECT_NE(e.details()["resolved"].get<std::string>().find("other::MemoryBackend"),
                  std::string::npos);
      }
    }
    EXPECT_TRUE(container.memory_backend_resolved());  // also after a failed build
    int overrides = 0;
    for (const auto& event : capture.events()) {
      if (event.event != "memory_backend_config_overrides_plugin") continue;
      ++overrides;
      EXPECT_EQ(event.fields["winner"], "path_backend");
      EXPECT_EQ(event.fields["loser"], "MemoryBackend");
    }
    EXPECT_EQ(overrides, c.warns ? 1 : 0);
  }
}

TEST(MemoryWiring, AnInstalledBackendWinsAndNothingIsChosen) {
  logging::LogCapture capture;
  Container container;
  container.config().load({{"memory", {{"backend", "no.such:Backend"}}}});
  container.register_factory<MemoryBackend>([] { return std::make_shared<InMemoryBackend>(); });
  auto mine = std::make_shared<InMemoryBackend>();
  container.use_memory_backend(mine);
  EXPECT_EQ(container.get<MemoryBackend>("memory.backend"), mine);
  EXPECT_FALSE(container.memory_backend_resolved());
  EXPECT_TRUE(korvel::test_support::event_names_from(capture, "korvel").empty());
}

// A host's registered backend may keep its own address in `memory.url`: the start accepts it and
// the host's backend is the one in use. Only a url the in-memory store would take is refused, also
// when the registered factory gives no backend.
TEST(MemoryWiring, AUrlWithoutABackendIsRefusedOnlyWhereTheInMemoryStoreWouldTakeIt) {
  struct Case {
    const char* name;
    bool register_backend;
    bool registered_gives_null;
    bool start_refuses;
    bool use_refuses;
  };
  const Case cases[] = {
      {"nothing registered", false, false, true, true},
      {"a registered backend reads the url", true, false, false, false},
      {"a registered factory that gives none", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Container container;
    container.config().load({{"memory", {{"url", "hoststore://127.0.0.1:7000/records"}}}});
    std::shared_ptr<test_support::PathBackend> built;
    if (c.register_backend) {
      container.register_factory<MemoryBackend>([&] {
        if (!c.registered_gives_null) {
          built = std::make_shared<test_support::PathBackend>(
              container.config().section("memory")["url"].get<std::string>());
        }
        return built;
      });
    }
    const auto code_of = [](const auto& step) -> std::string {
      try {
        step();
        return "";
      } catch (const errors::MemoryOperationError& e) {
        return e.code();
      }
    };
    const std::string refused = "MEMORY_BACKEND_INVALID_OPTIONS";
    EXPECT_EQ(code_of([&] { container.check_settings(); }), c.start_refuses ? refused : "");
    std::shared_ptr<MemoryBackend> backend;
    EXPECT_EQ(code_of([&] { backend = container.get<MemoryBackend>("memory.backend"); }),
              c.use_refuses ? refused : "");
    if (!c.use_refuses) {
      ASSERT_TRUE(built);
      EXPECT_EQ(backend, built);
      EXPECT_EQ(built->path(), "hoststore://127.0.0.1:7000/records");
    }
  }
}

// A URL pasted into `memory.backend` is named in the refusal, at the start's check and at first
// use, as the configuration's export shows it: its password hidden in the message and the details.
// A spec with nothing to hide keeps its refusal as it was.
TEST(MemoryWiring, AnUnknownBackendSpecIsShownWithItsSecretHidden) {
  struct Case {
    std::string spec;
    std::string shown;
  };
  const Case cases[] = {
      {"redis://:Hunter2Pw@127.0.0.1:6379/0", "redis://:***@127.0.0.1:6379/0"},
      {"postgresql://app:Hunter2Pw@db/mem", "postgresql://app:***@db/mem"},
      {"sqlite:///tmp/x.db?password=Hunter2Pw", "sqlite:///tmp/x.db?password=***"},
      {"redis://127.0.0.1:6379/0", "redis://127.0.0.1:6379/0"},
      {"no.such:Backend", "no.such:Backend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const auto builtins = std::string(
        "Unknown memory backend '" + c.shown +
        "'. Expected one of the builtin backends (memory, postgres, qdrant, redis, sqlite), a name "
        "registered in the backend registry, or a dotted class path in the form "
        "'package.module:ClassName' or 'package.module.ClassName'.");
    const auto refusal = [&](const auto& step, const std::string& message) {
      try {
        step();
        ADD_FAILURE() << "not refused";
      } catch (const errors::MemoryOperationError& e) {
        EXPECT_EQ(e.code(), "MEMORY_BACKEND_UNKNOWN");
        EXPECT_EQ(std::string(e.what()), message);
        EXPECT_EQ(e.details()["spec"], c.shown);
      }
    };
    Container starting;
    starting.config().load({{"memory", {{"backend", c.spec}}}});
    refusal([&] { starting.check_settings(); }, "config.memory.backend: " + builtins);
    Container using_it;
    using_it.config().load({{"memory", {{"backend", c.spec}}}});
    refusal([&] { using_it.get<MemoryBackend>("memory.backend"); }, builtins);
  }
}

// A spec whose text goes on past a NUL character: the error's C string ends at the NUL, but the
// password before it is hidden all the same, at the start's check and at first use.
TEST(MemoryWiring, ABackendSpecHoldingANulStillHidesItsPassword) {
  const std::string spec("redis://u:Hunter2Pw@127.0.0.1:6379/0\0tail", 41);
  const auto shows_secret = [](const auto& step) {
    try {
      step();
      ADD_FAILURE() << "not refused";
      return true;
    } catch (const errors::MemoryOperationError& e) {
      EXPECT_EQ(e.code(), "MEMORY_BACKEND_UNKNOWN");
      EXPECT_NE(std::string(e.what()).find("redis://u:***@127.0.0.1:6379/0"), std::string::npos)
          << e.what();
      return e.message().find("Hunter2Pw") != std::string::npos ||
             e.details().dump().find("Hunter2Pw") != std::string::npos;
    }
  };
  Container starting;
  starting.config().load({{"memory", {{"backend", spec}}}});
  EXPECT_FALSE(shows_secret([&] { starting.check_settings(); }));
  Container using_it;
  using_it.config().load({{"memory", {{"backend", spec}}}});
  EXPECT_FALSE(shows_secret([&] { using_it.get<MemoryBackend>("memory.backend"); }));
}

TEST(MemoryWiring, OptionConversionsNameTheirKey) {
  auto backend = std::make_shared<InMemoryBackend>();
  try {
    create_memory_store_pipeline(backend, {.options = {{"quota_max_records", "lots"}}});
    FAIL() << "no refusal";
  } catch (const host::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "config.memory.options['quota_max_records']: invalid literal for int() with base "
              "10: 'lots'");
  }
  EXPECT_THROW(
      create_memory_store_pipeline(backend, {.options = {{"contradiction_detection", "maybe"}}}),
      host::ValueError);
  EXPECT_NE(create_memory_store_pipeline(backend, {.options = {{"quota_max_records", "5"}}}),
            nullptr);

  using memory::MemoryType;
  EXPECT_FALSE(consolidation_config({{"dedup_threshold", 0.5}}));
  const auto aging_only = consolidation_config({{"promote_aging_after_seconds", nullptr}});
  ASSERT_TRUE(aging_only);
  EXPECT_EQ(aging_only->promote_aging_after_seconds, std::nullopt);
  EXPECT_EQ(aging_only->dedup_threshold, 0.9);
  const auto full = consolidation_config({{"promotion_min_confidence", "0.7"},
                                          {"promotion_scope", "category"},
                                          {"promote_sessionless", "false"},
                                          {"promote_aging_after_seconds", 90},
                                          {"extra_promotable_types", {"procedure", "fact"}},
                                          {"dedup_threshold", 0.5}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->promotion_min_confidence, 0.7);
  EXPECT_EQ(full->promotion_scope, "category");
  EXPECT_FALSE(full->promote_sessionless);  // a strict flag: "false" is off
  EXPECT_EQ(full->promote_aging_after_seconds, 90.0);
  EXPECT_EQ(full->extra_promotable_types,
            (std::set<MemoryType>{MemoryType::PROCEDURE, MemoryType::FACT}));
  EXPECT_EQ(full->dedup_threshold, 0.9);

  struct Refusal {
    Value options;
    std::string starts;
  };
  const Refusal refusals[] = {
      {{{"promotion_min_confidence", nullptr}},
       "TypeError: config.memory.options['promotion_min_confidence']: float() argument"},
      {{{"promotion_min_confidence", "x"}, {"extra_promotable_types", {"FACT"}}},
       "ValueError: config.memory.options['promotion_min_confidence']: could not convert"},
      {{{"promote_aging_after_seconds", Value::array()}},
       "TypeError: config.memory.options['promote_aging_after_seconds']"},
      {{{"extra_promotable_types", "fact"}},
       "TypeError: config.memory.options['extra_promotable_types'] must be a list"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.options.dump());
    std::string seen = "no error";
    try {
      consolidation_config(r.options);
    } catch (const host::TypeError& e) {
      seen = std::string("TypeError: ") + e.what();
    } catch (const host::ValueError& e) {
      seen = std::string("ValueError: ") + e.what();
    }
    EXPECT_EQ(seen.rfind(r.starts, 0), 0u) << seen;
  }
}

TEST(MemoryWiring, FeedbackGoesToTheBackendWhenItPersistsFeedback) {
  auto backend = std::make_shared<InMemoryBackend>();
  Container container;
  container.use_memory_backend(backend);
  auto runtime = container.get<MemoryRuntime>("memory.runtime");
  const TenantContext acme{.tenant_id = "acme", .user_id = "ada"};
  ASSERT_TRUE(async::run(runtime->store(record("m1", "acme", "likes tea"), acme)).success);
  PipelineResult judged = async::run(runtime->feedback("m1", "relevant", acme));
  ASSERT_TRUE(judged.success) << judged.error.value_or("");
  memory::pipeline::BackendFeedbackStore store(backend);
  const auto kept = async::run(store.list("acme"));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].result_id, "m1");
  EXPECT_TRUE(async::run(store.list("other")).empty());
}

TEST(MemoryWiring, AnEngineGivenABackendStoresIntoItAndBuildsNoOther) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("korvel-engine-memory-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "unused.db";
  auto config = std::make_shared<config::Config>();
  config->memory.backend = "sqlite";
  config->memory.url = file.string();
  auto mine = std::make_shared<InMemoryBackend>();
  Engine engine({.config = config, .memory = mine});
  auto runtime = engine.container().get<MemoryRuntime>("memory.runtime");
  const TenantContext acme{.tenant_id = "acme", .user_id = "ada"};
  ASSERT_TRUE(async::run(runtime->store(record("m1", "acme", "likes tea"), acme)).success);
  EXPECT_EQ(async::run(mine->count("acme")), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel::core
