// The memory runtime: each operation's request, the events around its pipeline, failures as
// results, and the timed direct reads.
#include "korvel/memory/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/runtime/experience_adapter.hpp"
#include "memory/support/event_log.hpp"
#include "memory/support/pipeline_fakes.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"

namespace korvel::memory {
namespace {

using pipeline::MemoryOperation;
using pipeline::PipelineRequest;
using pipeline::PipelineResult;

// Answers `result` (or raises `error`, or first waits an hour when it `hangs`) and hands each
// request to `inspect`.
class FakePipeline : public pipeline::MemoryPipeline {
 public:
  explicit FakePipeline(MemoryOperation name) : name_(name) {}
  MemoryOperation name() const noexcept override { return name_; }
  async::Task<PipelineResult> execute(const PipelineRequest& request) override {
    ++calls;
    if (inspect) inspect(request);
    if (hangs) co_await async::sleep(3'600'000.0);
    if (error) std::rethrow_exception(error);
    co_return result;
  }

  PipelineResult result = PipelineResult::ok(Value("done"));
  std::exception_ptr error;
  bool hangs = false;
  std::function<void(const PipelineRequest&)> inspect;
  int calls = 0;

 private:
  MemoryOperation name_;
};

std::vector<std::string> event_names(MemoryOperation operation) {
  const std::string prefix = "memory." + to_string(operation);
  return {prefix + ".started", prefix + ".completed", prefix + ".failed"};
}

struct Runtime {
  Runtime() {
    for (const MemoryOperation operation : host::members<MemoryOperation>()) {
      pipelines.push_back(std::make_shared<FakePipeline>(operation));
      registry->register_(operation, pipelines.back());
    }
  }
  FakePipeline& pipeline(MemoryOperation operation) {
    return *pipelines[static_cast<std::size_t>(operation)];
  }

  std::shared_ptr<pipeline::PipelineRegistry> registry =
      std::make_shared<pipeline::PipelineRegistry>();
  std::vector<std::shared_ptr<FakePipeline>> pipelines;
  std::shared_ptr<backend::InMemoryBackend> store = std::make_shared<backend::InMemoryBackend>();
  std::shared_ptr<pipeline::MemoryMetrics> metrics = std::make_shared<pipeline::MemoryMetrics>();
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  MemoryRuntime runtime{registry,
                        std::make_shared<MemoryReadRepository>(store),
                        {.metrics = metrics, .collector = sink}};
};

TEST(MemoryRuntime, EachOperationBuildsItsRequestAndAnnouncesTheRun) {
  const TenantContext acme{.tenant_id = "acme", .user_id = "ada"};
  const auto record = std::make_shared<MemoryRecord>(MemoryRecord{.id = "m1", .content = "tea"});
  const auto query = MemorySearchQuery::make({.text = "tea"});
  pipeline::FeedbackRequest feedback{
      .result_id = "m1", .feedback_type = "outdated", .comment = "old", .context = acme};
  feedback.metadata = Value{{"source", "ui"}};
  struct Case {
    MemoryOperation operation;
    std::function<async::Task<PipelineResult>(MemoryRuntime&)> call;
    std::function<bool(const PipelineRequest&)> expected;
  };
  const auto is = [](auto request) {
    return [request](const PipelineRequest& seen) {
      return seen.operation() == request.operation() &&
             static_cast<const decltype(request)&>(seen) == request;
    };
  };
  const Case cases[] = {
      {MemoryOperation::STORE, [&](MemoryRuntime& r) { return r.store(record, acme); },
       is(pipeline::StoreRequest{.record = record, .context = acme})},
      {MemoryOperation::SEARCH, [&](MemoryRuntime& r) { return r.search(query, acme); },
       is(pipeline::SearchRequest{.query = query, .context = acme})},
      {MemoryOperation::FEEDBACK,
       [&](MemoryRuntime& r) {
         return r.feedback("m1", "outdated", acme,
                           {.comment = "old", .metadata = Value{{"source", "ui"}}});
       },
       is(feedback)},
      {MemoryOperation::FEEDBACK, [&](MemoryRuntime& r) { return r.feedback("m1", "x", acme); },
       is(pipeline::FeedbackRequest{.result_id = "m1", .feedback_type = "x", .context = acme})},
      {MemoryOperation::UPDATE, [&](MemoryRuntime& r) { return r.update(record, acme, 3); },
       is(pipeline::UpdateRequest{.record = record, .context = acme, .expected_version = 3})},
      {MemoryOperation::DELETE, [&](MemoryRuntime& r) { return r.delete_("m1", acme); },
       is(pipeline::DeleteRequest{.memory_id = "m1", .context = acme})},
      {MemoryOperation::ARCHIVE, [&](MemoryRuntime& r) { return r.archive("m1", std::nullopt); },
       is(pipeline::ArchiveRequest{.memory_id = "m1"})},
      {MemoryOperation::RESTORE, [&](MemoryRuntime& r) { return r.restore("m1", acme); },
       is(pipeline::RestoreRequest{.memory_id = "m1", .context = acme})},
      {MemoryOperation::CONSOLIDATE, [&](MemoryRuntime& r) { return r.consolidate("acme", acme); },
       is(pipeline::ConsolidateRequest{.tenant = "acme", .context = acme})},
      {MemoryOperation::NAVIGATE, [&](MemoryRuntime& r) { return r.navigate(acme); },
       is(pipeline::NavigateRequest{
           .limit = 5, .before = std::nullopt, .exclude_inferred = false, .context = acme})},
      {MemoryOperation::NAVIGATE,
       [&](MemoryRuntime& r) {
         return r.navigate(
             acme,
             {.limit = 9, .before = host::Timestamp::naive(2024, 5, 1), .exclude_inferred = true});
       },
       is(pipeline::NavigateRequest{.limit = 9,
                                    .before = host::Timestamp::naive(2024, 5, 1),
                                    .exclude_inferred = true,
                                    .context = acme})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.operation));
    Runtime fixture;
    FakePipeline& pipeline = fixture.pipeline(c.operation);
    bool matched = false;
    pipeline.inspect = [&](const PipelineRequest& seen) { matched = c.expected(seen); };
    testing::EventLog log(runtime_events(), event_names(c.operation));

    const PipelineResult result = async::run(c.call(fixture.runtime));

    EXPECT_TRUE(matched);
    EXPECT_EQ(result, pipeline.result);
    const auto names = event_names(c.operation);
    ASSERT_EQ(log.names(), (std::vector<std::string>{names[0], names[1]}));
    EXPECT_EQ(log.seen[0].second, (Value{{"trace_id", ""}}));
    EXPECT_EQ(log.seen[1].second.dump(), R"({"success":true,"trace_id":""})");
  }
}

TEST(MemoryRuntime, FeedbackMetadataMustBeAMap) {
  Runtime fixture;
  testing::EventLog log(runtime_events(), event_names(MemoryOperation::FEEDBACK));
  EXPECT_THROW(async::run(fixture.runtime.feedback("m1", "relevant", std::nullopt,
                                                   {.metadata = Value("source=ui")})),
               TypeError);
  EXPECT_EQ(fixture.pipeline(MemoryOperation::FEEDBACK).calls, 0);
  EXPECT_TRUE(log.seen.empty());
}

TEST(MemoryRuntime, FailuresComeBackAsResults) {
  struct Case {
    const char* name;
    std::function<void(FakePipeline&)> script;
    PipelineResult expected;
    std::vector<std::string> events;
    Value failed_payload;
  };
  const PipelineResult refused = PipelineResult::fail("memory_id is required", "ValueError");
  const Case cases[] = {
      {"failed result is a completed run",
       [&](FakePipeline& p) { p.result = refused; },
       refused,
       {"memory.delete.started", "memory.delete.completed"},
       nullptr},
      {"raised error",
       [](FakePipeline& p) { p.error = std::make_exception_ptr(KeyError("m1 is gone")); },
       PipelineResult::fail("m1 is gone", "KeyError"),
       {"memory.delete.started", "memory.delete.failed"},
       Value{{"error", "m1 is gone"}}},
      {"raised error without a message",
       [](FakePipeline& p) { p.error = std::make_exception_ptr(ValueError("")); },
       PipelineResult::fail("", "ValueError"),
       {"memory.delete.started", "memory.delete.failed"},
       Value{{"error", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime fixture;
    c.script(fixture.pipeline(MemoryOperation::DELETE));
    testing::EventLog log(runtime_events(), event_names(MemoryOperation::DELETE));
    EXPECT_EQ(async::run(fixture.runtime.delete_("m1", std::nullopt)), c.expected);
    EXPECT_EQ(log.names(), c.events);
    if (!c.failed_payload.is_null()) EXPECT_EQ(log.seen.back().second, c.failed_payload);
  }
}

TEST(MemoryRuntime, AMissingPipelineAnswersWithoutEvents) {
  auto registry = std::make_shared<pipeline::PipelineRegistry>();
  MemoryRuntime runtime(registry, std::make_shared<MemoryReadRepository>(
                                      std::make_shared<backend::InMemoryBackend>()));
  testing::EventLog log(runtime_events(), event_names(MemoryOperation::STORE));
  EXPECT_EQ(async::run(runtime.store(nullptr, std::nullopt)),
            PipelineResult::fail("Pipeline not registered", "PIPELINE_NOT_FOUND"));
  EXPECT_TRUE(log.seen.empty());
  EXPECT_EQ(runtime.metrics(), nullptr);
}

TEST(MemoryRuntime, EventsAreNamedAfterThePipelinesOwnOperation) {
  Runtime fixture;
  auto impostor = std::make_shared<FakePipeline>(MemoryOperation::SEARCH);
  fixture.registry->register_(MemoryOperation::STORE, impostor);
  testing::EventLog log(runtime_events(), {"memory.store.started", "memory.search.started"});
  async::run(fixture.runtime.store(nullptr, std::nullopt));
  EXPECT_EQ(impostor->calls, 1);
  EXPECT_EQ(log.names(), (std::vector<std::string>{"memory.search.started"}));
}

TEST(MemoryRuntime, ARaisingCompletedHandlerIsLoggedAndTheResultKept) {
  Runtime fixture;
  testing::EventLog log(runtime_events(), event_names(MemoryOperation::STORE));
  log.raises["memory.store.completed"] = "listener down";
  logging::LogCapture capture;
  const PipelineResult result = async::run(fixture.runtime.store(nullptr, std::nullopt));
  EXPECT_EQ(result, fixture.pipeline(MemoryOperation::STORE).result);
  EXPECT_EQ(log.names(),
            (std::vector<std::string>{"memory.store.started", "memory.store.completed"}));
  const auto warnings = korvel::test_support::records_from(capture, "korvel.memory.runtime");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].message.find("'memory.store.completed'"), std::string::npos);
  EXPECT_NE(warnings[0].message.find("listener down"), std::string::npos);
}

TEST(MemoryRuntime, StartedAndFailedHandlerErrorsReachTheCaller) {
  {
    Runtime fixture;
    testing::EventLog log(runtime_events(), event_names(MemoryOperation::ARCHIVE));
    log.raises["memory.archive.started"] = "no start";
    EXPECT_THROW(async::run(fixture.runtime.archive("m1", std::nullopt)), RuntimeError);
    EXPECT_EQ(fixture.pipeline(MemoryOperation::ARCHIVE).calls, 0);
  }
  {
    Runtime fixture;
    fixture.pipeline(MemoryOperation::ARCHIVE).error =
        std::make_exception_ptr(ValueError("broken"));
    testing::EventLog log(runtime_events(), event_names(MemoryOperation::ARCHIVE));
    log.raises["memory.archive.failed"] = "no fail";
    try {
      async::run(fixture.runtime.archive("m1", std::nullopt));
      ADD_FAILURE() << "the failed handler's error was swallowed";
    } catch (const RuntimeError& error) {
      EXPECT_STREQ(error.what(), "no fail");
    }
  }
}

// A pipeline's own CancelledError, raised while nobody cancelled the caller, is its failure: a
// failed result and a failed event. A cancel of the caller passes through without one.
TEST(MemoryRuntime, APipelinesOwnCancelIsAFailureTheCallersCancelPassesWithoutAFailedEvent) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    {
      Runtime fixture;
      FakePipeline& restore = fixture.pipeline(MemoryOperation::RESTORE);
      restore.error = std::make_exception_ptr(async::CancelledError());
      testing::EventLog log(runtime_events(), event_names(MemoryOperation::RESTORE));
      EXPECT_EQ(async::run(test_support::by_caller(handled_before,
                                                   fixture.runtime.restore("m1", std::nullopt))),
                PipelineResult::fail("", "CancelledError"));
      EXPECT_EQ(log.names(),
                (std::vector<std::string>{"memory.restore.started", "memory.restore.failed"}));
    }
    Runtime fixture;
    fixture.pipeline(MemoryOperation::RESTORE).hangs = true;
    testing::EventLog log(runtime_events(), event_names(MemoryOperation::RESTORE));
    EXPECT_TRUE(async::run(
        test_support::cancelled_after(
            test_support::by_caller(handled_before, fixture.runtime.restore("m1", std::nullopt)),
            10.0),
        {.virtual_time = true}));
    EXPECT_EQ(log.names(), (std::vector<std::string>{"memory.restore.started"}));
  }
}

// Answers reads of "fails" with an error.
class FailingReads : public backend::InMemoryBackend {
 protected:
  async::Task<backend::RecordRef> do_get(std::string id, std::string tenant) override {
    if (id == "fails") throw RuntimeError("disk gone");
    co_return co_await InMemoryBackend::do_get(std::move(id), std::move(tenant));
  }
};

TEST(MemoryRuntime, DirectReadsAreTimedPerOperation) {
  Runtime fixture;
  const auto at = host::Timestamp::naive(2024, 5, 1);
  for (const char* tenant : {"default", "acme"}) {
    async::run(fixture.store->put({.id = "m1", .tenant = tenant, .created_at = at}));
  }
  auto& runtime = fixture.runtime;
  EXPECT_EQ(async::run(runtime.get("m1", "acme"))->tenant, "acme");
  EXPECT_EQ(async::run(runtime.get_batch({"m1", "m2"}, "acme")).size(), 1u);
  EXPECT_EQ(async::run(runtime.all()).at(0)->tenant, "default");

  for (const char* operation : {"get", "get_batch", "all"}) {
    EXPECT_EQ(fixture.metrics->histogram(operation).count(), 1) << operation;
  }
  ASSERT_EQ(fixture.sink->batches.size(), 3u);
  const auto& point = fixture.sink->batches[1].at(0);
  EXPECT_EQ(point.name, "memory.operation.duration_ms");
  EXPECT_EQ(point.labels.at("operation"), "get_batch");
  EXPECT_EQ(point.labels.at("status"), "ok");
}

TEST(MemoryRuntime, AFailedReadIsRecordedAndRaised) {
  auto metrics = std::make_shared<pipeline::MemoryMetrics>();
  auto sink = std::make_shared<testing::RecordingSink>();
  MemoryRuntime runtime(std::make_shared<pipeline::PipelineRegistry>(),
                        std::make_shared<MemoryReadRepository>(std::make_shared<FailingReads>()),
                        {.metrics = metrics, .collector = sink});
  EXPECT_THROW(async::run(runtime.get("fails")), RuntimeError);
  EXPECT_EQ(metrics->histogram("get").count(), 1);
  EXPECT_EQ(sink->batches.at(0).at(0).labels.at("status"), "error");

  MemoryRuntime bare(std::make_shared<pipeline::PipelineRegistry>(),
                     std::make_shared<MemoryReadRepository>(std::make_shared<FailingReads>()));
  EXPECT_EQ(async::run(bare.get("absent")), nullptr);
}

TEST(MemoryOperationResult, TextFormQuotesTextsAndLeavesOutMetadata) {
  EXPECT_EQ(MemoryOperationResult{.success = true}.repr(),
            "MemoryOperationResult(success=True, memory_id=None, error=None)");
  EXPECT_EQ(
      (MemoryOperationResult{
          .success = false, .memory_id = "m1", .error = "it's gone", .metadata = Value{{"k", 1}}}
           .repr()),
      "MemoryOperationResult(success=False, memory_id='m1', error=\"it's gone\")");
}

TEST(ExperienceRuntimeAdapter, LessonsGoThroughTheRuntimesStoreAndSearch) {
  Runtime r;
  ExperienceLog log(std::make_shared<ExperienceRuntimeAdapter>(
      std::shared_ptr<MemoryRuntime>(std::shared_ptr<void>{}, &r.runtime)));
  std::shared_ptr<MemoryRecord> stored;
  r.pipeline(MemoryOperation::STORE).inspect = [&](const PipelineRequest& request) {
    ASSERT_EQ(request.operation(), MemoryOperation::STORE);
    const auto& store = static_cast<const pipeline::StoreRequest&>(request);
    EXPECT_EQ(store.context->tenant_id, "acme");
    stored = store.record;
  };
  const std::string id =
      async::run(log.record("retry once", ExperienceCategory::TOOL_ERROR, "acme"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->id, id);
  EXPECT_EQ(stored->content, "retry once");

  MemoryRecord other{.id = "n1", .content = "a plain fact"};
  r.pipeline(MemoryOperation::SEARCH).result =
      PipelineResult::ok(pipeline::SearchPage{.items = {other, *stored}});
  r.pipeline(MemoryOperation::SEARCH).inspect = [](const PipelineRequest& request) {
    ASSERT_EQ(request.operation(), MemoryOperation::SEARCH);
    const auto& search = static_cast<const pipeline::SearchRequest&>(request);
    EXPECT_EQ(search.query->memory_type, MemoryType::REFLECTION);
    EXPECT_EQ(search.context->tenant_id, "acme");
  };
  const auto lessons = async::run(log.recall("retry", "acme"));
  ASSERT_EQ(lessons.size(), 1u);
  EXPECT_EQ(lessons[0].id, id);

  // Failures: a refused store raises with the pipeline's error; a failed search, or one without
  // a page, recalls nothing.
  r.pipeline(MemoryOperation::STORE).result = PipelineResult::fail("quota exceeded", "QuotaError");
  EXPECT_THROW(
      {
        try {
          async::run(log.record("x", ExperienceCategory::OTHER, "acme"));
        } catch (const RuntimeError& e) {
          EXPECT_STREQ(e.what(), "experience record failed: quota exceeded");
          throw;
        }
      },
      RuntimeError);
  for (const PipelineResult& failed :
       {PipelineResult::fail("down", "RuntimeError"), PipelineResult::ok(Value("no page"))}) {
    r.pipeline(MemoryOperation::SEARCH).result = failed;
    EXPECT_TRUE(async::run(log.recall("retry", "acme")).empty());
  }
}

}  // namespace
}  // namespace korvel::memory
