// The backends the storage conformance suite runs over, each made fresh per test.
#pragma once

#include <memory>

#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/postgres/postgres.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "support/postgres_server.hpp"

namespace korvel::memory::testing {

struct InMemoryMaker {
  static std::shared_ptr<backend::MemoryBackend> make() {
    return std::make_shared<backend::InMemoryBackend>();
  }
};

// A private in-memory database; the file-backed behaviour has tests of its own.
struct SQLiteMaker {
  static std::shared_ptr<backend::MemoryBackend> make() {
    return std::make_shared<backend::SQLiteBackend>();
  }
};

// An empty schema of its own on the test server.
struct PostgresMaker {
  static std::shared_ptr<backend::MemoryBackend> make() {
    return std::make_shared<backend::PostgresBackend>(
        korvel::testing::PostgresServer::shared().fresh_schema_dsn());
  }
};

}  // namespace korvel::memory::testing
