#include "korvel/core/container/container.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "support/log_records.hpp"

namespace korvel::core {
namespace {

std::vector<std::string> container_warnings(const logging::LogCapture& capture) {
  return test_support::messages_from(capture, "korvel.core.container");
}

TEST(Container, ProvidersBuildOnceOnFirstUseAndOnlyTheProcessRegistriesAreShared) {
  Container a;
  Container b;
  EXPECT_FALSE(a.providers().logger->built());
  EXPECT_EQ(a.get<logging::Logger>("logger"), a.get<logging::Logger>("logger"));
  EXPECT_NE(a.get<logging::Logger>("logger"), b.get<logging::Logger>("logger"));
  EXPECT_NE(a.get<events::EventEmitter>("event_emitter"),
            b.get<events::EventEmitter>("event_emitter"));
  EXPECT_NE(a.get<runtime::agent::AgentRuntime>("agent.runtime"),
            b.get<runtime::agent::AgentRuntime>("agent.runtime"));
  EXPECT_EQ(a.get<providers::ProviderRegistry>("provider"),
            b.get<providers::ProviderRegistry>("provider"));

  // The agent runtime takes the shared middleware pipeline and leaves its registry unbuilt.
  EXPECT_TRUE(a.providers().middleware_pipeline->built());
  EXPECT_FALSE(a.providers().agent.registry->built());
  EXPECT_EQ(a.get<middleware::MiddlewarePipeline>("tool.middleware"),
            a.get<middleware::MiddlewarePipeline>("middleware_pipeline"));
}

TEST(Container, OldFlatNamesLeadToTheirProvidersWithADeprecationWarning) {
  logging::LogCapture capture;
  Container container;
  EXPECT_EQ(container.provider("tool_runtime"), container.provider("tool.runtime"));
  EXPECT_EQ(container.provider("speech_stt_registry"), container.provider("stt"));
  EXPECT_EQ(container.provider("memory_consolidate_pipeline"),
            container.providers().memory.pipelines.consolidate);
  EXPECT_EQ(container_warnings(capture),
            (std::vector<std::string>{
                "Container.tool_runtime is now Container.tool.runtime; this alias is deprecated "
                "and will be removed.",
                "Container.speech_stt_registry is now Container.stt; this alias is deprecated and "
                "will be removed.",
                "Container.memory_consolidate_pipeline is now "
                "Container.memory.pipelines.consolidate; this alias is deprecated and will be "
                "removed."}));
  EXPECT_EQ(Container::renamed_providers().size(), 23u);
  for (const auto& [old_name, path] : Container::renamed_providers()) {
    SCOPED_TRACE(std::string(old_name));
    EXPECT_NE(container.providers().find(path), nullptr);
  }
  EXPECT_THROW(container.provider("nonexistent"), host::AttributeError);
  EXPECT_THROW(container.renamed_provider("logger"), host::KeyError);
}

TEST(Container, OverrideAppliesMatchesAndOldNamesAndReportsTheRest) {
  logging::LogCapture capture;
  Container container;
  auto logger = std::make_shared<logging::Logger>("test");
  auto tools = std::make_shared<tools::ToolRuntime>();
  OverridingContext context = container.override({{"logger", make_object_provider(logger)},
                                                  {"tool_runtime", make_object_provider(tools)},
                                                  {"runtime", make_object_provider(tools)}});
  EXPECT_EQ(container.get<logging::Logger>("logger"), logger);
  EXPECT_EQ(container.get<tools::ToolRuntime>("tool.runtime"), tools);
  ASSERT_EQ(context.overridden().size(), 2u);
  auto warnings = container_warnings(capture);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("Container.tool_runtime is now Container.tool.runtime"),
            std::string::npos);
  EXPECT_EQ(warnings[1].rfind("Container.override(...): 'runtime' matches no provider on this "
                              "container, so that override was NOT applied.",
                              0),
            0u);

  context.reset();
  EXPECT_NE(container.get<logging::Logger>("logger"), logger);
  // An override of the wrong product type is refused.
  EXPECT_THROW(container.override({{"logger", make_object_provider(tools)}}), host::TypeError);
}

TEST(Container, OverrideProvidersStopsAtTheFirstNameThatLeadsNowhere) {
  Container container;
  auto tools = std::make_shared<tools::ToolRuntime>();
  EXPECT_THROW(container.override_providers({{"tool_runtime", make_object_provider(tools)},
                                             {"no_such_provider", make_object_provider(tools)}}),
               host::AttributeError);
  EXPECT_EQ(container.get<tools::ToolRuntime>("tool.runtime"), tools);
  auto context = container.override_providers(
      {{"agent.registry", make_object_provider(std::make_shared<agents::AgentRegistry>())},
       {"logger", make_object_provider(std::make_shared<logging::Logger>("x"))}});
  ASSERT_EQ(context.overridden().size(), 2u);
  EXPECT_EQ(context.overridden()[0], container.provider("agent.registry"));
}

TEST(Container, EvaluationRuntimeIsOneDefaultFacadeUntilOverridden) {
  Container container;
  auto evaluation = container.get<runtime::evaluation::EvaluationRuntime>("evaluation_runtime");
  ASSERT_NE(evaluation, nullptr);
  EXPECT_EQ(container.get<runtime::evaluation::EvaluationRuntime>("evaluation_runtime"),
            evaluation);
  // Built without a judge: the nine heuristic evaluators score an automatic request.
  const auto result = async::run(evaluation->evaluate({.execution_id = "run-1"}));
  EXPECT_EQ(result->status, runtime::evaluation::types::EvaluationStatus::COMPLETED);
  EXPECT_EQ(result->metrics.evaluators_run, 9);
  auto own = std::make_shared<runtime::evaluation::EvaluationRuntime>();
  container.providers().evaluation_runtime->override_with_object(own);
  EXPECT_EQ(container.get<runtime::evaluation::EvaluationRuntime>("evaluation_runtime"), own);
}

TEST(Container, ObservabilitySectionDecidesCollectorMetricsAndMiddleware) {
  struct Case {
    Value section;
    bool metrics;
  };
  for (const auto& c : std::vector<Case>{
           {nullptr, true},
           {{{"metrics_enabled", false}}, false},
           {{{"enabled", false}, {"middleware_enabled", true}}, false},
           {{{"exporters", {{"otel", {{"type", "otlp"}, {"enabled", false}}}}}}, true}}) {
    SCOPED_TRACE(c.section.dump());
    Container container;
    container.config().load({{"observability", c.section}});
    auto metrics =
        container.get<observability::ObservabilityCollector>("metrics_collector_or_none");
    auto collector =
        container.get<observability::ObservabilityCollector>("observability_collector");
    EXPECT_EQ(metrics, c.metrics ? collector : nullptr);
    EXPECT_NE(collector, nullptr);
  }
}

TEST(Container, AFailingBuilderKeepsNothingAndBuildsAgainLater) {
  Container container;
  container.config().load({{"observability", {{"metrics_interval", "often"}}}});
  EXPECT_THROW(container.get<observability::ObservabilityCollector>("observability_collector"),
               host::ValidationError);
  EXPECT_THROW(container.get<middleware::MiddlewarePipeline>("middleware_pipeline"),
               host::ValidationError);
  container.config().load({{"observability", {{"enabled", false}}}});
  EXPECT_NE(container.get<observability::ObservabilityCollector>("observability_collector"),
            nullptr);

  Container refused;
  refused.config().load({{"logging", {{"level", 3}}}});
  EXPECT_THROW(refused.get<logging::Logger>("logger"), host::ValidationError);
}

TEST(Container, TheMemoryBackendIsChosenOnceAndLateRegistrationsAreReported) {
  logging::LogCapture capture;
  Container container;
  EXPECT_FALSE(container.memory_backend_resolved());
  container.register_factory<memory::backend::MemoryBackend>(
      [] { return std::make_shared<memory::backend::InMemoryBackend>(); }, "transient");
  container.unregister("MemoryBackend");  // before first use: no warning
  auto mine = std::make_shared<memory::backend::InMemoryBackend>();
  container.register_factory<memory::backend::MemoryBackend>([mine] { return mine; });
  EXPECT_EQ(container.get<memory::backend::MemoryBackend>("memory_backend"), mine);
  EXPECT_TRUE(container.memory_backend_resolved());

  EXPECT_THROW(container.register_factory<memory::backend::MemoryBackend>([mine] { return mine; }),
               DuplicateServiceError);
  int late = 0;
  for (const auto& event : capture.events()) {
    if (event.event == "memory_backend_late_registration") ++late;
  }
  EXPECT_EQ(late, 1);  // logged before the duplicate check refused it

  auto installed = std::make_shared<memory::backend::InMemoryBackend>();
  container.use_memory_backend(installed);
  EXPECT_EQ(container.get<memory::backend::MemoryBackend>("memory.backend"), installed);
  EXPECT_THROW(container.use_memory_backend(nullptr), host::TypeError);
}

}  // namespace
}  // namespace korvel::core
