// The backends the storage conformance suite runs over, each made fresh per test.
#pragma once

#include <memory>
#include <string>

#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/postgres/postgres.hpp"
#include "korvel/memory/backend/qdrant/qdrant.hpp"
#include "korvel/memory/backend/redis/redis.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "peers/qdrant_peer.hpp"
#include "support/postgres_server.hpp"
#include "support/redis_server.hpp"

namespace korvel::memory::testing {

struct InMemoryMaker {
  static constexpr bool enumerates_tenants = true;
  static std::shared_ptr<backend::MemoryBackend> make() {
    return std::make_shared<backend::InMemoryBackend>();
  }
};

// A private in-memory database; the file-backed behaviour has tests of its own.
struct SQLiteMaker {
  static constexpr bool enumerates_tenants = true;
  static std::shared_ptr<backend::MemoryBackend> make() {
    return std::make_shared<backend::SQLiteBackend>();
  }
};

// The test executable's Redis server, each backend under a key prefix of its own.
struct RedisMaker {
  static constexpr bool enumerates_tenants = false;
  static std::shared_ptr<backend::MemoryBackend> make() {
    static int made = 0;
    return std::make_shared<backend::RedisBackend>(
        korvel::test_support::shared_redis_server().url(),
        backend::RedisBackendOptions{.prefix = "conformance" + std::to_string(++made) + ":"});
  }
};

// A fresh collection on one loopback peer shared by the suite; pages of two points, so every
// walk over many points crosses pages.
struct QdrantMaker {
  static constexpr bool enumerates_tenants = false;
  static std::shared_ptr<backend::MemoryBackend> make() {
    static korvel::test_support::peers::QdrantPeer peer;
    static int made = 0;
    return std::make_shared<backend::QdrantBackend>(
        backend::QdrantOptions{.url = peer.url(),
                               .collection = "conformance" + std::to_string(++made),
                               .vector_size = 2,
                               .page_size = 2});
  }
};

// An empty schema of its own on the test server.
struct PostgresMaker {
  static constexpr bool enumerates_tenants = true;
  static std::shared_ptr<backend::MemoryBackend> make() {
    return std::make_shared<backend::PostgresBackend>(
        korvel::test_support::PostgresServer::shared().fresh_schema_dsn());
  }
};

}  // namespace korvel::memory::testing
