// The contract of a key/value cache service.
//
//   co_await cache.set("session:1", Value{{"user", "ann"}});      // ttl null
//   Value hit = co_await cache.get("session:1");                   // null when absent
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::interfaces::infrastructure {

class Cache {
 public:
  virtual ~Cache() = default;

  // The value under `key`, or null.
  virtual async::Task<host::Value> get(std::string key) = 0;
  // Stores `value` under `key` for `ttl` (absent: the implementation's choice).
  virtual async::Task<void> set(std::string key, host::Value value,
                                std::optional<std::int64_t> ttl = std::nullopt) = 0;
  // Removes `key`; whether the result reports an absent key is the implementation's choice.
  virtual async::Task<bool> delete_(std::string key) = 0;
  // Whether `key` is stored.
  virtual async::Task<bool> exists(std::string key) = 0;
};

}  // namespace korvel::interfaces::infrastructure
