#include "korvel/runtime/pipeline.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/errors.hpp"
#include "runtime/pipeline_support.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::runtime {
namespace {

using testing::Journal;
using testing::ScriptedStage;

Journal journal() { return std::make_shared<std::vector<std::string>>(); }

std::shared_ptr<ScriptedStage> stage(const std::string& name, Journal j, StageResult result = {}) {
  return std::make_shared<ScriptedStage>(name, std::move(j), std::move(result));
}

// Run by a fresh caller or, with `handled_before`, by one that handled a cancel of its own before.
core::Response run(PipelineExecutor& executor, core::Request request = {.id = "r1"},
                   std::shared_ptr<RuntimeContext> context = nullptr, bool handled_before = false) {
  return async::run(test_support::by_caller(
                        handled_before, executor.execute(std::move(request), std::move(context))),
                    {.virtual_time = true});
}

// Stops a worker of its own before it would hand the run on: raises that worker's CancelledError.
class OwnCancelInterceptor : public Interceptor {
 public:
  std::string name() const override { return "own"; }
  std::int64_t priority() const override { return 1; }
  async::Task<std::optional<StageResult>> intercept(RuntimeContext&, Handler) override {
    co_await test_support::stop_own_worker();
    co_return std::nullopt;
  }
};

std::vector<std::string> names(const PipelineExecutor& executor) {
  std::vector<std::string> out;
  for (const auto& s : executor.stages()) out.push_back(s->name());
  return out;
}

TEST(PipelineExecutor, PlacesStagesByPositionAndRemovesByIdentity) {
  struct Case {
    std::optional<std::string> position;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"after:b", {"a", "b", "x", "b", "c"}},   {"before:a", {"x", "a", "b", "b", "c"}},
      {"before:b", {"a", "x", "b", "b", "c"}},  {"after:c", {"a", "b", "b", "c", "x"}},
      {"after:zz", {"a", "b", "b", "c", "x"}},  {"after:b:c", {"a", "b", "b", "c", "x"}},
      {"After:b", {"a", "b", "b", "c", "x"}},   {"b", {"a", "b", "b", "c", "x"}},
      {std::nullopt, {"a", "b", "b", "c", "x"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position.value_or("none"));
    auto j = journal();
    PipelineExecutor executor({stage("a", j), stage("b", j), stage("b", j), stage("c", j)});
    auto x = stage("x", j);
    executor.add_stage(x, c.position);
    EXPECT_EQ(names(executor), c.expected);
    executor.add_stage(x);
    executor.add_stage(stage("x", j));
    executor.remove_stage(x);
    EXPECT_EQ(names(executor), (std::vector<std::string>{"a", "b", "b", "c", "x"}));
  }
}

TEST(PipelineExecutor, SuccessResponseCarriesContextFiguresAndResultMetadata) {
  auto j = journal();
  PipelineExecutor executor(
      {stage("one", j),
       stage("two", j, {.data = "answer", .metadata = {{"trace_id", "from-stage"}}})});
  auto context = std::make_shared<RuntimeContext>(
      RuntimeContext{.request_id = "ctx-id", .trace_id = "t", .tokens_input = 7});
  context->budget = ExecutionBudget{};  // used up: replaced by the policy's budget
  core::Response response = run(executor, {.id = "req-id"}, context);
  EXPECT_EQ(response.id, "ctx-id");
  EXPECT_EQ(response.data, "answer");
  EXPECT_EQ(response.metadata["trace_id"], "from-stage");
  EXPECT_EQ(response.metadata["tokens_input"], 7);
  EXPECT_TRUE(response.metadata.contains("stage_time_ms"));
  EXPECT_EQ(*j, (std::vector<std::string>{"one@ctx-id", "two@ctx-id"}));
  EXPECT_EQ(context->request->id, "req-id");
  EXPECT_EQ(context->budget->max_tokens, 10000);
  EXPECT_EQ(context->current_stage, "two");

  core::Response generated = run(executor, {.id = ""});
  EXPECT_EQ(generated.id.size(), 36u);
}

TEST(PipelineExecutor, FailuresBecomeErrorResponsesForTheFirstFailingStage) {
  struct Case {
    std::string label;
    std::function<void(PipelineExecutor&, Journal, RuntimeContext&)> arrange;
    std::string code, message, type;
    std::vector<std::string> ran;
  };
  const std::vector<Case> cases = {
      {"cancelled token",
       [](PipelineExecutor&, Journal, RuntimeContext& c) { c.cancellation_token->cancel(); },
       "REQUEST_CANCELLED",
       "Request 'r1' was cancelled",
       "CancellationError",
       {}},
      {"error result without error",
       [](PipelineExecutor& e, Journal j, RuntimeContext&) {
         e.add_stage(stage("bad", j, {.status = StageStatus::ERROR}), "before:last");
       },
       "INTERNAL_ERROR",
       "pipeline stage failed",
       "RuntimeError",
       {"first", "bad"}},
      {"short circuit carrying an error",
       [](PipelineExecutor& e, Journal j, RuntimeContext&) {
         e.add_stage(stage("check", j,
                           {.status = StageStatus::SHORT_CIRCUIT,
                            .error = std::make_exception_ptr(ValidationError("f", "r"))}),
                     "before:last");
       },
       "VALIDATION_ERROR",
       "Validation failed for 'f': r",
       "ValidationError",
       {"first", "check"}},
      {"missing permission",
       [](PipelineExecutor& e, Journal j, RuntimeContext&) {
         auto guarded = stage("guarded", j);
         guarded->permissions = {"admin"};
         e.add_stage(guarded, "before:last");
       },
       "PERMISSION_DENIED",
       "Permission denied for stage 'guarded'. Required: ['admin'], Actual: []",
       "PermissionDeniedError",
       {"first"}},
      {"raising stage",
       [](PipelineExecutor& e, Journal j, RuntimeContext&) {
         auto raising = stage("raising", j);
         raising->failure = std::make_exception_ptr(
             std::runtime_error("connect to postgres://app:hunter2@db failed"));
         e.add_stage(raising, "before:last");
       },
       "STAGE_EXECUTION_ERROR",
       "Stage 'raising' failed: connect to postgres://app:***@db failed",
       "StageExecutionError",
       {"first", "raising"}},
      // Nobody cancelled the run: a CancelledError of a stage's or an interceptor's own making
      // is its failure (the caller's cancel: CancellingTheCallerCancelsTheRun).
      {"stage's own cancel",
       [](PipelineExecutor& e, Journal j, RuntimeContext&) {
         auto own = stage("own", j);
         own->stops_own_worker = true;
         e.add_stage(own, "before:last");
       },
       "STAGE_EXECUTION_ERROR",
       "Stage 'own' failed: ",
       "StageExecutionError",
       {"first", "own"}},
      {"interceptor's own cancel",
       [](PipelineExecutor& e, Journal, RuntimeContext&) {
         e.add_interceptor(std::make_shared<OwnCancelInterceptor>());
       },
       "INTERNAL_ERROR",
       "",
       "CancelledError",
       {}},
      {"time-out",
       [](PipelineExecutor& e, Journal j, RuntimeContext&) {
         auto slow = stage("slow", j);
         slow->sleep_ms = 600;
         e.add_stage(slow, "before:last");
         e.policy().timeout.pipeline_timeout_ms = 500;
       },
       "PIPELINE_TIMEOUT",
       "Pipeline timed out after 500.0ms",
       "PipelineTimeoutError",
       {"first", "slow"}},
  };
  // Whatever the caller handled before the run.
  for (const bool handled_before : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + (handled_before ? ", by a caller that handled a cancel before" : ""));
      auto j = journal();
      PipelineExecutor executor({stage("first", j), stage("last", j)});
      executor.add_pipeline_hook(std::make_shared<testing::JournalHook>(j));
      auto context = std::make_shared<RuntimeContext>(RuntimeContext{.request_id = "r1"});
      context->cancellation_token = std::make_shared<CancellationToken>();
      c.arrange(executor, j, *context);
      core::Response response = run(executor, {.id = "r1"}, context, handled_before);
      EXPECT_TRUE(response.data.is_null());
      EXPECT_EQ(response.metadata["error"],
                (Value{{"code", c.code}, {"message", c.message}, {"type", c.type}}));
      std::vector<std::string> expected = {"start"};
      for (const auto& name : c.ran) expected.push_back(name + "@r1");
      expected.push_back("error");
      EXPECT_EQ(*j, expected);
    }
}

TEST(PipelineExecutor, CancellingTheCallerCancelsTheRun) {
  auto j = journal();
  auto slow = stage("slow", j);
  slow->sleep_ms = 300;
  PipelineExecutor executor({slow});
  executor.add_pipeline_hook(std::make_shared<testing::JournalHook>(j));
  EXPECT_TRUE(async::run(test_support::cancelled_after(executor.execute({.id = "r1"}), 10),
                         {.virtual_time = true}));
  EXPECT_EQ(*j, (std::vector<std::string>{"start", "slow@r1"}));
  // Also a caller that handled a cancel of its own before.
  EXPECT_TRUE(async::run(
      test_support::cancelled_at_once_after_a_handled_cancel(executor.execute({.id = "r2"}), 10),
      {.virtual_time = true}));
}

TEST(PipelineExecutor, RecoveryRecordingAndAnEmptyRun) {
  auto j = journal();
  auto raising = stage("raising", j);
  raising->failure = std::make_exception_ptr(std::runtime_error("boom"));
  raising->recovery = StageResult{.data = "recovered"};
  PipelineExecutor executor({raising});
  EXPECT_EQ(run(executor).data, "recovered");

  raising->recovery.reset();
  auto context = std::make_shared<RuntimeContext>(RuntimeContext{.request_id = "r1"});
  run(executor, {.id = "r1"}, context);
  ASSERT_EQ(context->errors.size(), 1u);
  EXPECT_EQ(context->errors[0].stage, "raising");

  PipelineExecutor empty;
  EXPECT_EQ(run(empty).metadata["error"], (Value{{"code", "INTERNAL_ERROR"},
                                                 {"message", "pipeline produced no result"},
                                                 {"type", "RuntimeExecutionError"}}));
}

TEST(PipelineExecutor, InterceptorsWrapByPriorityAndMayAnswerThemselves) {
  auto j = journal();
  PipelineExecutor executor({stage("s", j)});
  for (auto [name, priority] :
       std::vector<std::pair<std::string, int>>{{"A", 50}, {"B", 10}, {"C", 50}, {"D", 50}})
    executor.add_interceptor(std::make_shared<testing::NamedInterceptor>(name, priority, j));
  run(executor);
  EXPECT_EQ(*j, (std::vector<std::string>{"B", "A", "C", "D", "s@r1"}));

  j->clear();
  executor.add_interceptor(std::make_shared<testing::NamedInterceptor>(
      "gate", 1, j, StageResult{.status = StageStatus::SHORT_CIRCUIT, .data = "blocked"}));
  EXPECT_EQ(run(executor).data, "blocked");
  EXPECT_EQ(*j, (std::vector<std::string>{"gate"}));
}

class ReplacingHook : public StageHook {
 public:
  std::string target_stage() const override { return "a"; }
  async::Task<std::shared_ptr<RuntimeContext>> before(RuntimeContext& context) override {
    auto replacement = std::make_shared<RuntimeContext>(context);
    replacement->request_id = "replaced";
    co_return replacement;
  }
  async::Task<std::optional<StageResult>> after(RuntimeContext& context,
                                                const StageResult&) override {
    co_return StageResult{.data = "after saw " + context.request_id};
  }
};

TEST(PipelineExecutor, StageHooksReplaceContextAndResultForTheirStageOnly) {
  auto j = journal();
  PipelineExecutor executor(
      {stage("a", j), stage("b", j, {.status = StageStatus::RETRY}), stage("c", j, {.data = "c"})});
  auto hook = std::make_shared<ReplacingHook>();
  executor.add_stage_hook(hook);
  executor.add_stage_hook(std::make_shared<ReplacingHook>());
  EXPECT_EQ(run(executor).data, "c");
  EXPECT_EQ(*j, (std::vector<std::string>{"a@replaced", "b@r1", "c@r1"}));

  PipelineExecutor single({stage("a", j)});
  single.add_stage_hook(hook);
  EXPECT_EQ(run(single).data, "after saw replaced");
}

}  // namespace
}  // namespace korvel::runtime
