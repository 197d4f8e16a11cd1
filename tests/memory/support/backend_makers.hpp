// The backends the storage conformance suite runs over, each made fresh per test.
#pragma once

#include <memory>
#include <string>

#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/redis/redis.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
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
        korvel::testing::shared_redis_server().url(),
        backend::RedisBackendOptions{.prefix = "conformance" + std::to_string(++made) + ":"});
  }
};

}  // namespace korvel::memory::testing
