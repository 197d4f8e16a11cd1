// The adapter contract for scoped stores of `MemoryItem`s, and its in-process implementation.
//
// An adapter files items under a `MemoryScope`, reads them back one by one or in a batch, removes
// and counts them, searches their content case-insensitively into one page, and reports its
// capabilities. It is independent of the storage backends and of `MemoryRecord`. Nothing in the
// library calls an adapter: it is offered to host code.
//
// `InMemoryAdapter` ("memory") keeps one insertion-ordered map per (tenant, user) of the scope;
// a scope without a user is a scope of its own, and the scope's other fields play no part (no
// quota is enforced). Items are stored and handed back as copies. Its operations never suspend,
// so on one loop they never interleave.
//
//   InMemoryAdapter adapter;
//   MemoryScope scope{.tenant_id = "acme", .user_id = "ada"};
//   co_await adapter.put({.id = "m1", .content = "Ada likes Tea"}, scope);
//   auto page = co_await adapter.text_search("TEA", scope);   // total 1, has_more false
//   co_await adapter.remove("m1", scope);                      // true
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/memory/contracts.hpp"

namespace korvel::memory {

class MemoryAdapter {
 public:
  virtual ~MemoryAdapter() = default;

  // The adapter's fixed name.
  virtual std::string_view name() const noexcept = 0;
  // What the adapter supports; a new record each call.
  virtual MemoryCapabilities capabilities() const = 0;

  // Stores `item` under its id in `scope`, replacing an item of the same id there.
  virtual async::Task<void> put(MemoryItem item, MemoryScope scope) = 0;
  // The item `memory_id` of `scope`, or nothing.
  virtual async::Task<std::optional<MemoryItem>> get(std::string memory_id, MemoryScope scope) = 0;
  // The items of `scope` named in `memory_ids`, in the order named; absent ids are skipped and
  // an id named twice answers twice.
  virtual async::Task<std::vector<MemoryItem>> get_batch(std::vector<std::string> memory_ids,
                                                         MemoryScope scope) = 0;
  // Removes the item `memory_id` of `scope`; true when there was one.
  virtual async::Task<bool> remove(std::string memory_id, MemoryScope scope) = 0;
  // The first page of at most `limit` items of `scope` whose content matches `query`. ValueError
  // for a negative limit.
  async::Task<PaginatedResult<MemoryItem>> text_search(std::string query, MemoryScope scope,
                                                       std::int64_t limit = 10);
  // The number of items in `scope`.
  virtual async::Task<std::int64_t> count(MemoryScope scope) = 0;
  // Whether the adapter can serve.
  virtual async::Task<bool> health_check() = 0;
  // Releases what the adapter holds.
  virtual async::Task<void> close() = 0;

 protected:
  virtual async::Task<PaginatedResult<MemoryItem>> do_text_search(std::string query,
                                                                  MemoryScope scope,
                                                                  std::int64_t limit) = 0;
};

class InMemoryAdapter : public MemoryAdapter {
 public:
  std::string_view name() const noexcept override { return "memory"; }
  // Store, retrieve, delete, text search, batch and pagination.
  MemoryCapabilities capabilities() const override;

  async::Task<void> put(MemoryItem item, MemoryScope scope) override;
  async::Task<std::optional<MemoryItem>> get(std::string memory_id, MemoryScope scope) override;
  async::Task<std::vector<MemoryItem>> get_batch(std::vector<std::string> memory_ids,
                                                 MemoryScope scope) override;
  async::Task<bool> remove(std::string memory_id, MemoryScope scope) override;
  async::Task<std::int64_t> count(MemoryScope scope) override;
  // Always true, also after `close`.
  async::Task<bool> health_check() override;
  // Empties every scope; the adapter stays usable.
  async::Task<void> close() override;

 protected:
  // Case-insensitive containment in the content (full Unicode lower-casing), in the scope's
  // insertion order; `total` counts every match, `has_more` tells whether the limit cut, and no
  // cursor is given.
  async::Task<PaginatedResult<MemoryItem>> do_text_search(std::string query, MemoryScope scope,
                                                          std::int64_t limit) override;

 private:
  using ScopeKey = std::pair<std::string, std::optional<std::string>>;  // tenant, user
  using Items = host::OrderedMap<std::string, MemoryItem>;

  static ScopeKey scope_key(const MemoryScope& scope);
  // The scope's items, or null when nothing was ever put there.
  const Items* items_of(const MemoryScope& scope) const;

  std::map<ScopeKey, Items> store_;
};

}  // namespace korvel::memory
