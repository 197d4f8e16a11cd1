// The operation vocabulary: registry, result, requests and the failure convention.
#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/pipeline/pipeline.hpp"

namespace korvel::memory::pipeline {
namespace {

class Named : public MemoryPipeline {
 public:
  explicit Named(MemoryOperation operation) : operation_(operation) {}
  MemoryOperation name() const noexcept override { return operation_; }
  async::Task<PipelineResult> execute(const PipelineRequest&) override {
    co_return PipelineResult::ok();
  }

 private:
  MemoryOperation operation_;
};

TEST(PipelineRegistry, ReRegisteringReplacesAndKeepsFirstPosition) {
  PipelineRegistry registry;
  EXPECT_EQ(registry.get(MemoryOperation::STORE), nullptr);
  EXPECT_FALSE(registry.has(MemoryOperation::STORE));
  EXPECT_TRUE(registry.list().empty());

  auto first = std::make_shared<Named>(MemoryOperation::STORE);
  auto second = std::make_shared<Named>(MemoryOperation::STORE);
  auto search_named = std::make_shared<Named>(MemoryOperation::SEARCH);
  registry.register_(MemoryOperation::STORE, first);
  registry.register_(MemoryOperation::SEARCH, std::make_shared<Named>(MemoryOperation::SEARCH));
  registry.register_(MemoryOperation::STORE, second);
  registry.register_(MemoryOperation::UPDATE, search_named);  // filed under the caller's key

  EXPECT_EQ(registry.get(MemoryOperation::STORE), second);
  EXPECT_EQ(registry.get(MemoryOperation::UPDATE), search_named);
  auto listed = registry.list();
  EXPECT_EQ(listed, (std::vector<MemoryOperation>{MemoryOperation::STORE, MemoryOperation::SEARCH,
                                                  MemoryOperation::UPDATE}));
  listed.clear();
  EXPECT_EQ(registry.list().size(), 3u);
  EXPECT_EQ(permission_for(MemoryOperation::ARCHIVE), "memory:archive");
}

TEST(PipelineResult, FactoriesAndEquality) {
  auto ok = PipelineResult::ok();
  EXPECT_TRUE(ok.success);
  EXPECT_FALSE(ok.has_data());
  EXPECT_EQ(ok.error, std::nullopt);
  EXPECT_EQ(ok.metadata, Value::object());
  EXPECT_EQ(ok.trace_id, "");

  auto failed = PipelineResult::fail("memory_id is required", "ValueError", {{"version", 3}});
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error_code, "ValueError");
  EXPECT_EQ(failed.metadata, (Value{{"version", 3}}));
  EXPECT_EQ(PipelineResult::fail("x").error_code, "");
  EXPECT_EQ(PipelineResult{}.error_code, std::nullopt);

  auto a = std::make_shared<MemoryRecord>(MemoryRecord{.id = "m", .version = 3});
  auto b = std::make_shared<MemoryRecord>(*a);
  EXPECT_EQ(PipelineResult::ok(a, {{"version", 3}}), PipelineResult::ok(b, {{"version", 3}}));
  b->version = 4;
  EXPECT_NE(PipelineResult::ok(a), PipelineResult::ok(b));
  EXPECT_EQ(PipelineResult::ok(a).record(), a);
  EXPECT_EQ(PipelineResult::ok(Value{{"x", 1}}).record(), nullptr);
  EXPECT_EQ(PipelineResult::ok(Value{{"a", 1}, {"b", 2}}),
            PipelineResult::ok(Value{{"b", 2}, {"a", 1}}));
}

TEST(FailureConvention, ReportsTheMostDerivedClassName) {
  const errors::MemoryNotFoundError missing("m1");
  const auto result = failure_of(missing);
  EXPECT_EQ(result.error, "Memory 'm1' not found");
  EXPECT_EQ(result.error_code, "MemoryNotFoundError");
  EXPECT_FALSE(result.has_data());
  EXPECT_EQ(result.metadata, Value::object());
}

TEST(PipelineRequest, DefaultsEqualityAndOperation) {
  StoreRequest store;
  EXPECT_EQ(store.record, nullptr);
  EXPECT_EQ(store.context, std::nullopt);
  EXPECT_EQ(store.operation(), MemoryOperation::STORE);
  EXPECT_EQ(FeedbackRequest{.result_id = "r"}.feedback_type, "relevant");
  EXPECT_EQ(NavigateRequest{}.limit, 5);
  EXPECT_EQ(UpdateRequest{}.expected_version, 0);

  DeleteRequest one{.memory_id = "m"};
  DeleteRequest two{.memory_id = "m"};
  EXPECT_EQ(one, two);
  one.metadata["k"] = 1;
  EXPECT_EQ(two.metadata, Value::object());
  EXPECT_NE(one, two);
}

TEST(PipelineRequest, AnotherOperationsRequestAnswersTypeError) {
  auto backend = std::make_shared<backend::InMemoryBackend>();
  ArchivePipeline archive(std::make_shared<MemoryWriteRepository>(backend),
                          std::make_shared<MemoryReadRepository>(backend));
  auto result = async::run(archive.execute(DeleteRequest{.memory_id = "m1"}));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error_code, "TypeError");
}

}  // namespace
}  // namespace korvel::memory::pipeline
