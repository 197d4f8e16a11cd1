// Two PostgreSQL backends (two pools, as two processes would hold) on one schema, writing and
// reading at once through every operation from fixed seeds; see writers_on_one_store.hpp for
// what each quiet point checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/memory/backend/postgres/postgres.hpp"
#include "memory/support/writers_on_one_store.hpp"
#include "support/postgres_server.hpp"

namespace korvel::memory::backend {
namespace {

TEST(PostgresWriters, TwoBackendsOnOneSchemaLoseMixAndMisplaceNothing) {
  for (const unsigned seed : {20261u, 771u}) {
    SCOPED_TRACE(seed);
    const std::string dsn = korvel::test_support::PostgresServer::shared().fresh_schema_dsn();
    const auto faults = test_writers::run_writers_on_one_store(
        [&] {
          return std::make_unique<PostgresBackend>(dsn, PostgresOptions{.max_connections = 3});
        },
        {.seed = seed});
    EXPECT_EQ(faults, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace korvel::memory::backend
