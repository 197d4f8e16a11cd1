#include <gtest/gtest.h>

#include <stdexcept>

#include "korvel/async/run.hpp"
#include "korvel/capabilities/errors.hpp"
#include "korvel/runtime/errors.hpp"
#include "korvel/runtime/factory.hpp"
#include "korvel/runtime/implementation.hpp"
#include "korvel/runtime/stages/capability.hpp"
#include "korvel/runtime/stages/context_creation.hpp"
#include "korvel/runtime/stages/execution.hpp"
#include "korvel/runtime/stages/post_processing.hpp"
#include "korvel/runtime/stages/validation.hpp"

namespace korvel::runtime {
namespace {

using capabilities::CapabilityRegistry;
using capabilities::ImplementationEntry;

async::Task<StageResult> fresh(RuntimeContext&) { co_return StageResult{}; }

StageResult run_stage(Stage& stage, RuntimeContext& context) {
  return async::run(stage.execute(context, fresh));
}

std::string error_text(const StageResult& result) {
  try {
    std::rethrow_exception(result.error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(ValidationStage, RefusesTheFirstMissingPiece) {
  ValidationStage stage;
  struct Case {
    std::optional<core::Request> request;
    bool token;
    std::string error;
  };
  for (const Case& c :
       {Case{std::nullopt, false, "Validation failed for 'request': Request is required"},
        Case{core::Request{}, true, "Validation failed for 'request.id': Request ID is required"},
        Case{core::Request{.id = "r"}, false,
             "Validation failed for 'cancellation_token': Cancellation token is required"},
        Case{core::Request{.id = "r"}, true, ""}}) {
    SCOPED_TRACE(c.error);
    RuntimeContext context{.request = c.request};
    if (c.token) context.cancellation_token = std::make_shared<CancellationToken>();
    StageResult result = run_stage(stage, context);
    EXPECT_EQ(result.status, c.error.empty() ? StageStatus::CONTINUE : StageStatus::SHORT_CIRCUIT);
    EXPECT_EQ(result.error ? error_text(result) : "", c.error);
  }
}

TEST(ContextCreationStage, FillsOnlyMissingIdentifiers) {
  ContextCreationStage stage;
  RuntimeContext blank;
  run_stage(stage, blank);
  EXPECT_EQ(blank.request_id.size(), 36u);
  EXPECT_EQ(blank.trace_id.size(), 36u);
  EXPECT_EQ(blank.pipeline_id, "pipe-" + blank.request_id);
  RuntimeContext set{.request_id = "r", .trace_id = "t", .pipeline_id = ""};
  run_stage(stage, set);
  EXPECT_EQ(set.request_id, "r");
  EXPECT_EQ(set.trace_id, "t");
  EXPECT_EQ(set.pipeline_id, "");
}

TEST(CapabilityResolutionStage, TakesHintsFromExtensionsElseTheRequest) {
  CapabilityResolutionStage stage;
  struct Case {
    Value extension_hints;
    Value request_metadata;
    std::optional<std::string> type, provider, model;
  };
  const std::optional<std::string> none;
  const std::vector<Case> cases = {
      {nullptr, {{"capability_hints", {{"type", "embed"}}}}, "embed", "p0", "m0"},
      {nullptr, Value::object(), "chat", "p0", "m0"},
      {{{"type", nullptr}}, nullptr, "chat", "p0", "m0"},
      {{{"type", ""}}, nullptr, "", "p0", "m0"},
      {{{"type", "tool"}, {"provider", nullptr}}, nullptr, "tool", none, "m0"},
      {{{"type", "tool"}},
       {{"capability_hints", {{"type", "search"}, {"model", "m"}}}},
       "tool",
       "p0",
       "m0"},
      {Value::object(),
       {{"capability_hints", {{"type", "search"}, {"model", "m"}}}},
       "search",
       "p0",
       "m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension_hints.dump() + " " + c.request_metadata.dump());
    RuntimeContext context{.provider_name = "p0", .model_name = "m0"};
    if (!c.extension_hints.is_null()) context.extensions["capability_hints"] = c.extension_hints;
    context.request = core::Request{.id = "r", .metadata = c.request_metadata};
    run_stage(stage, context);
    EXPECT_EQ(context.capability_type, c.type);
    EXPECT_EQ(context.provider_name, c.provider);
    EXPECT_EQ(context.model_name, c.model);
  }
  RuntimeContext broken{.request = core::Request{.metadata = {{"capability_hints", nullptr}}}};
  EXPECT_THROW(run_stage(stage, broken), TypeError);
}

async::Task<Value> echo(RuntimeContext& context) {
  co_return Value{{"echo", context.request ? context.request->data : Value()}};
}

async::Task<Value> explode(RuntimeContext&) {
  throw std::runtime_error("implementation broke");
  co_return nullptr;
}

class Answer : public CapabilityImplementation {
 public:
  async::Task<Value> execute(RuntimeContext&) override { co_return "object"; }
};

struct Registered {
  std::shared_ptr<CapabilityRegistry> registry = std::make_shared<CapabilityRegistry>();
  std::shared_ptr<ImplementationEntry> add(const std::string& capability, std::any implementation) {
    auto entry = std::make_shared<ImplementationEntry>(
        ImplementationEntry{.name = capability + "-impl",
                            .plugin = "test",
                            .implementation = std::move(implementation)});
    registry->register_(std::make_shared<capabilities::CapabilityDescriptor>(
                            capabilities::CapabilityDescriptor{.name = capability}),
                        std::make_shared<capabilities::ImplementationList>(
                            capabilities::ImplementationList{entry}));
    return entry;
  }
};

TEST(ExecutionStage, ChecksBudgetThenTokenThenRegistry) {
  RuntimeContext context{.request_id = "r"};
  context.budget = ExecutionBudget{};
  context.cancellation_token = std::make_shared<CancellationToken>();
  context.cancellation_token->cancel();
  ExecutionStage without_registry;
  EXPECT_EQ(error_text(run_stage(without_registry, context)), "Budget exceeded: pre-execution");
  context.budget.reset();
  EXPECT_EQ(error_text(run_stage(without_registry, context)), "Request 'r' was cancelled");
  context.cancellation_token.reset();
  EXPECT_EQ(error_text(run_stage(without_registry, context)),
            "Stage 'execution' failed: No CapabilityRegistry configured for ExecutionStage");
}

TEST(ExecutionStage, InvokesEitherShapeAndRecordsUsage) {
  Registered r;
  auto callable = r.add("chat", CapabilityCallable(echo));
  auto object =
      r.add("object", std::shared_ptr<CapabilityImplementation>(std::make_shared<Answer>()));
  auto broken = r.add("broken", CapabilityCallable(explode));
  auto text = r.add("text", std::string("not runnable"));
  ExecutionStage stage(r.registry);

  RuntimeContext context{.capability_type = "chat",
                         .latency_ms = 5.0,
                         .request = core::Request{.id = "r", .data = "hi"}};
  StageResult ok = run_stage(stage, context);
  EXPECT_EQ(ok.status, StageStatus::CONTINUE);
  EXPECT_EQ(ok.data, (Value{{"echo", "hi"}}));
  EXPECT_EQ(context.extensions["execution_result"], ok.data);
  EXPECT_EQ(context.provider_name, "chat-impl");
  EXPECT_EQ(ok.metadata["implementation"], "chat-impl");
  EXPECT_DOUBLE_EQ(context.latency_ms, 5.0 + ok.metadata["execution_time_ms"].get<double>());
  EXPECT_EQ(callable->usage_count, 1);

  context.capability_type = "object";
  EXPECT_EQ(run_stage(stage, context).data, "object");

  struct Failure {
    std::string capability, message;
    std::shared_ptr<ImplementationEntry> entry;
  };
  for (const auto& f : {Failure{"broken", "implementation broke", broken},
                        Failure{"text",
                                "Capability implementation <string object> is neither an async "
                                "callable nor an object with an async execute() method",
                                text},
                        Failure{"missing", "Capability 'missing' not found", nullptr}}) {
    SCOPED_TRACE(f.capability);
    context.capability_type = f.capability;
    StageResult result = run_stage(stage, context);
    EXPECT_EQ(result.status, StageStatus::ERROR);
    if (f.capability == "text") {
      EXPECT_NE(error_text(result).find("is neither an async callable"), std::string::npos);
    } else {
      EXPECT_EQ(error_text(result), f.message);
    }
    if (f.entry) {
      EXPECT_EQ(f.entry->usage_count, 1);
      EXPECT_EQ(f.entry->success_rate, 0.0);
    }
  }
  EXPECT_TRUE(is_invocable_implementation(callable->implementation));
  EXPECT_FALSE(is_invocable_implementation(text->implementation));
}

TEST(PostProcessingStage, FillsMissingDataAndStampsIdentifiers) {
  PostProcessingStage stage;
  RuntimeContext context{.request_id = "r", .trace_id = "t", .capability_type = "chat"};
  StageResult empty = run_stage(stage, context);
  EXPECT_TRUE(empty.data.is_null());
  EXPECT_EQ(empty.metadata,
            (Value{{"request_id", "r"}, {"trace_id", "t"}, {"capability_type", "chat"}}));
  context.extensions["execution_result"] = "out";
  EXPECT_EQ(run_stage(stage, context).data, "out");
}

TEST(DefaultPipeline, RunsRequestsEndToEndAgainstTheSharedRegistry) {
  Registered r;
  auto pipeline = build_pipeline(r.registry);
  std::vector<std::string> stage_names;
  for (const auto& s : pipeline->stages()) stage_names.push_back(s->name());
  EXPECT_EQ(stage_names,
            (std::vector<std::string>{"validation", "context_creation", "capability_resolution",
                                      "execution", "post_processing"}));
  core::Request request{.id = "r1", .data = "hello"};
  core::Response missing = async::run(pipeline->execute(request));
  EXPECT_EQ(missing.metadata["error"]["code"], "CAPABILITY_NOT_FOUND");

  r.add("chat", CapabilityCallable(echo));
  core::Response answered = async::run(pipeline->execute(request));
  EXPECT_EQ(answered.id, "r1");
  EXPECT_EQ(answered.data, (Value{{"echo", "hello"}}));
  EXPECT_EQ(answered.metadata["capability_type"], "chat");
  EXPECT_EQ(answered.metadata["request_id"], "r1");

  core::Response no_registry = async::run(build_pipeline()->execute(request));
  EXPECT_EQ(no_registry.metadata["error"]["code"], "STAGE_EXECUTION_ERROR");
  core::Response invalid = async::run(pipeline->execute({}));
  EXPECT_EQ(invalid.metadata["error"]["code"], "VALIDATION_ERROR");

  auto policy = std::make_shared<RuntimePolicy>();
  EXPECT_EQ(&build_pipeline(r.registry, policy)->policy(), policy.get());
}

}  // namespace
}  // namespace korvel::runtime
