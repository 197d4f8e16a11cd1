// The container's memory over real storage: an SQLite file, a PostgreSQL and a Redis server of
// the tests' own, and the loopback Qdrant peer.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "korvel/async/run.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/pipeline/feedback_store.hpp"
#include "peers/qdrant_peer.hpp"
#include "support/postgres_server.hpp"
#include "support/redis_server.hpp"

namespace korvel::core {
namespace {

using memory::MemoryRecord;
using memory::MemoryRuntime;
using memory::TenantContext;
using memory::pipeline::PipelineResult;

const TenantContext ACME{.tenant_id = "acme", .user_id = "ada"};
const TenantContext BETA{.tenant_id = "beta", .user_id = "bob"};

std::shared_ptr<MemoryRecord> record(std::string id, const TenantContext& owner) {
  return std::make_shared<MemoryRecord>(MemoryRecord{.id = std::move(id),
                                                     .content = "green tea notes",
                                                     .tenant = owner.tenant_id,
                                                     .user_id = owner.user_id.value_or("")});
}

std::vector<std::string> found_ids(MemoryRuntime& runtime, const TenantContext& context) {
  PipelineResult found =
      async::run(runtime.search(memory::MemorySearchQuery::make({.text = "tea"}), context));
  EXPECT_TRUE(found.success) << found.error.value_or("");
  std::vector<std::string> ids;
  if (found.page()) {
    for (const auto& item : found.page()->items) ids.push_back(item.id);
  }
  return ids;
}

// Stores one record per tenant through the runtime; each tenant finds only its own.
void expect_tenants_apart(Container& container, const std::string& suffix = "") {
  auto runtime = container.get<MemoryRuntime>("memory.runtime");
  PipelineResult a = async::run(runtime->store(record("a" + suffix, ACME), ACME));
  ASSERT_TRUE(a.success) << a.error.value_or("");
  PipelineResult b = async::run(runtime->store(record("b" + suffix, BETA), BETA));
  ASSERT_TRUE(b.success) << b.error.value_or("");
  EXPECT_EQ(found_ids(*runtime, ACME), std::vector<std::string>{"a" + suffix});
  EXPECT_EQ(found_ids(*runtime, BETA), std::vector<std::string>{"b" + suffix});
}

// Every text a capture holds, for looking for what must not be there.
std::string captured_text(const logging::LogCapture& capture) {
  std::string text;
  for (const auto& r : capture.records()) text += r.message + r.extra.dump() + "\n";
  for (const auto& e : capture.events()) text += e.event + e.fields.dump() + "\n";
  return text;
}

class SqliteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvel-wiring-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  Value memory_section() const {
    return {{"backend", "sqlite"}, {"url", (dir_ / "memory.db").string()}};
  }
  std::filesystem::path dir_;
};

TEST_F(SqliteFile, TenantsStayApartFeedbackPersistsAndASecondContainerSeesTheRecords) {
  {
    Container container;
    container.config().load({{"memory", memory_section()}});
    expect_tenants_apart(container);
    auto runtime = container.get<MemoryRuntime>("memory.runtime");
    ASSERT_TRUE(async::run(runtime->feedback("a", "relevant", ACME)).success);
    memory::pipeline::BackendFeedbackStore feedback(
        container.get<memory::backend::MemoryBackend>("memory.backend"));
    const auto kept = async::run(feedback.list("acme", "a"));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].result_id, "a");
    EXPECT_TRUE(async::run(feedback.list("beta")).empty());
    container.get<memory::backend::MemoryBackend>("memory.backend")->close();
  }
  Container again;
  again.config().load({{"memory", memory_section()}});
  auto runtime = again.get<MemoryRuntime>("memory.runtime");
  EXPECT_EQ(found_ids(*runtime, ACME), std::vector<std::string>{"a"});
  EXPECT_EQ(found_ids(*runtime, BETA), std::vector<std::string>{"b"});
}

TEST(MemoryOnPostgres, TenantsStayApartAndThePasswordIsNeverShown) {
  logging::LogCapture capture;
  auto& server = korvel::test_support::PostgresServer::shared();
  const std::string password = korvel::test_support::PostgresServer::PASSWORD;
  {
    Container container;
    container.config().load(
        {{"memory", {{"backend", "postgres"}, {"url", server.fresh_schema_dsn()}}}});
    expect_tenants_apart(container);
  }
  {
    Container misspelt;
    misspelt.config().load({{"memory",
                             {{"backend", "postgres"},
                              {"url", server.fresh_schema_dsn()},
                              {"options", {{"max_conections", 3}}}}}});
    try {
      misspelt.get<memory::backend::MemoryBackend>("memory.backend");
      FAIL() << "no refusal";
    } catch (const errors::MemoryOperationError& e) {
      EXPECT_EQ(e.code(), "MEMORY_BACKEND_INVALID_OPTIONS");
      EXPECT_EQ(std::string(e.what()).find(password), std::string::npos);
      EXPECT_EQ(e.details().dump().find(password), std::string::npos);
    }
  }
  {
    Container unreachable;
    unreachable.config().load(
        {{"memory",
          {{"backend", "postgres"},
           {"url", "host=127.0.0.1 port=1 user=korvel password=" + password + " dbname=x"},
           {"options", {{"connect_timeout_ms", 2000}}}}}});
    auto runtime = unreachable.get<MemoryRuntime>("memory.runtime");
    PipelineResult failed = async::run(runtime->store(record("x", ACME), ACME));
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.error.value_or("").find(password), std::string::npos) << *failed.error;
  }
  EXPECT_EQ(captured_text(capture).find(password), std::string::npos);
}

TEST(MemoryOnRedis, TenantsStayApartAndAnOptionTheBackendHoldsIsNotReported) {
  logging::LogCapture capture;
  const std::string prefix = "wiring:" + std::to_string(::getpid()) + ":";
  Container container;
  container.config().load({{"memory",
                            {{"backend", "redis"},
                             {"url", korvel::test_support::shared_redis_server().url()},
                             {"options", {{"prefix", prefix}}}}}});
  expect_tenants_apart(container);
  EXPECT_EQ(captured_text(capture).find("config.memory.options['prefix']"), std::string::npos);
}

TEST(MemoryOnQdrant, TenantsStayApart) {
  korvel::test_support::peers::QdrantPeer peer;
  Container container;
  container.config().load(
      {{"memory",
        {{"backend", "qdrant"}, {"url", peer.url()}, {"options", {{"vector_size", 3}}}}}});
  expect_tenants_apart(container);
}

}  // namespace
}  // namespace korvel::core
