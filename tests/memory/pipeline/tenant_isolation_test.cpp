// No request without a context and no plan filter reaches another tenant's records.
#include <gtest/gtest.h>

#include "korvel/memory/pipeline/pipeline.hpp"
#include "memory/support/pipeline_fixture.hpp"

namespace korvel::memory::pipeline {
namespace {

using testing::record;

template <class Maker>
class TenantIsolation : public testing::PipelineFixture<Maker> {
 protected:
  void SetUp() override {
    // "m1" lives only in tenant "b"; the callers below act in "default" or "a".
    auto theirs = record("m1", "b", "tenant b's secret");
    theirs->is_archived = true;
    this->put(theirs);
  }
};
TYPED_TEST_SUITE(TenantIsolation, testing::BothBackends);

TYPED_TEST(TenantIsolation, OperationsByIdStayInTheirTenant) {
  ArchivePipeline archive(this->writes, this->reads);
  RestorePipeline restore(this->writes, this->reads);
  DeletePipeline remove(this->writes, this->reads);
  const std::optional<TenantContext> none;
  const std::optional<TenantContext> in_a = TenantContext{.tenant_id = "a"};
  for (const auto& context : {none, in_a}) {
    SCOPED_TRACE(context ? "context a" : "no context");
    for (MemoryPipeline* pipeline :
         std::initializer_list<MemoryPipeline*>{&archive, &restore, &remove}) {
      SCOPED_TRACE(to_string(pipeline->name()));
      PipelineResult result;
      if (pipeline == &archive) {
        result = this->run(*pipeline, ArchiveRequest{.memory_id = "m1", .context = context});
      } else if (pipeline == &restore) {
        result = this->run(*pipeline, RestoreRequest{.memory_id = "m1", .context = context});
      } else {
        result = this->run(*pipeline, DeleteRequest{.memory_id = "m1", .context = context});
      }
      EXPECT_EQ(result.error_code, "MemoryNotFoundError");
    }
  }
  auto theirs = this->stored("m1", "b");
  EXPECT_TRUE(theirs->is_archived);
  EXPECT_FALSE(theirs->is_deleted);
}

TYPED_TEST(TenantIsolation, WritesWithoutAContextLandInTheRecordsOwnTenant) {
  UpdatePipeline update(this->writes, this->reads, this->scorer);
  StorePipeline store(this->writes, this->scorer,
                      {.read_repo = this->reads, .contradiction_detection = true});
  this->scorer->contradictions = {{.memory_id = "n", .contradicts = {"m1"}, .reason = "r"}};

  // An update of "m1" in "default" finds nothing of "b": it writes a new record, no snapshot.
  ASSERT_TRUE(
      this->run(update, UpdateRequest{.record = record("m1"), .expected_version = 7}).success);
  EXPECT_FALSE(this->stored("m1@v1", "b"));
  ASSERT_TRUE(this->run(store, StoreRequest{.record = record("n")}).success);

  auto theirs = this->stored("m1", "b");
  EXPECT_EQ(theirs->content, "tenant b's secret");
  EXPECT_FALSE(theirs->is_disputed);
  EXPECT_EQ(async::run(this->reads->count("b")), 1);
}

}  // namespace
}  // namespace korvel::memory::pipeline
