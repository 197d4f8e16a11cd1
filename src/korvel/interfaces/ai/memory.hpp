// DEPRECATED: the older key/value extension point for agent and conversation memory.
//
// Nothing in the library implements or calls it. Memory storage is `korvel::memory::backend::
// MemoryBackend`, an unrelated contract of the same short name (records keyed by tenant and id);
// places that accept a storage backend refuse this one. Deriving from it is flagged at compile
// time ([[deprecated]]) and, once per derived class, at run time: the first construction logs a
// deprecation warning naming the class.
//
// A derived class hands `this` to the constructor so the warning can name it; a class meant to be
// derived again forwards its own derived classes' `this` the same way.
//
//   class LegacyStore : public korvel::interfaces::ai::MemoryBackend {   // deprecated
//    public:
//     LegacyStore() : MemoryBackend(this) {}
//     async::Task<void> store(std::string key, Value value, StoreOptions options) override;
//     async::Task<Value> retrieve(std::string key) override;
//     async::Task<std::vector<Value>> search(std::string query, std::int64_t limit) override;
//     async::Task<bool> delete_(std::string key) override;
//   };
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/extra_options.hpp"
#include "korvel/host/value.hpp"

namespace korvel::interfaces::ai {

namespace internal {
struct StoreSignature {
  static constexpr std::string_view callee = "MemoryBackend.store";
  static std::vector<std::string_view> parameters() { return {"key", "value"}; }
};

// Logs the deprecation warning for `derived` the first time it is seen.
void warn_deprecated_memory_backend(const std::type_info& derived);
}  // namespace internal

// Further named options of `MemoryBackend::store`: a map, empty when none are given.
using StoreOptions = host::ExtraOptions<internal::StoreSignature>;

class [[deprecated(
    "korvel::interfaces::ai::MemoryBackend is deprecated; implement "
    "korvel::memory::backend::MemoryBackend instead")]] MemoryBackend {
 public:
  virtual ~MemoryBackend() = default;

  // Stores `value` under `key`.
  virtual async::Task<void> store(std::string key, host::Value value,
                                  StoreOptions options = {}) = 0;
  // The value under `key`, or null.
  virtual async::Task<host::Value> retrieve(std::string key) = 0;
  // At most `limit` values matching `query`.
  virtual async::Task<std::vector<host::Value>> search(std::string query,
                                                       std::int64_t limit = 10) = 0;
  // Removes `key`; whether the result reports an absent key is the implementation's choice.
  virtual async::Task<bool> delete_(std::string key) = 0;

 protected:
  // `self` is the object being built, seen as its own class; the first construction of each
  // class logs the deprecation warning naming it.
  template <class Derived>
  explicit MemoryBackend(const Derived* self) {
    static_cast<void>(self);
    internal::warn_deprecated_memory_backend(typeid(Derived));
  }
};

}  // namespace korvel::interfaces::ai
