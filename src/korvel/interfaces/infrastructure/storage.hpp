// The contract of a byte-object store.
//
//   co_await storage.put("reports/q1.pdf", bytes);
//   std::optional<std::string> data = co_await storage.get("reports/q1.pdf");
//   std::vector<std::string> keys = co_await storage.list("reports/");
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::interfaces::infrastructure {

// Objects are byte strings held in `std::string`.
class Storage {
 public:
  virtual ~Storage() = default;

  // Stores `data` under `key` with optional `metadata` (a map, or null).
  virtual async::Task<void> put(std::string key, std::string data,
                                host::Value metadata = nullptr) = 0;
  // The bytes under `key`, or nullopt.
  virtual async::Task<std::optional<std::string>> get(std::string key) = 0;
  // Removes `key`; whether the result reports an absent key is the implementation's choice.
  virtual async::Task<bool> delete_(std::string key) = 0;
  // The keys that begin with `prefix` (no default: say "" for all, if the implementation lists
  // all for it).
  virtual async::Task<std::vector<std::string>> list(std::string prefix) = 0;
};

}  // namespace korvel::interfaces::infrastructure
