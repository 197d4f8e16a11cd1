#include "korvel/memory/adapters.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::memory {

async::Task<PaginatedResult<MemoryItem>> MemoryAdapter::text_search(std::string query,
                                                                    MemoryScope scope,
                                                                    std::int64_t limit) {
  if (limit < 0) throw ValueError("limit must be 0 or more, got " + std::to_string(limit));
  co_return co_await do_text_search(std::move(query), std::move(scope), limit);
}

MemoryCapabilities InMemoryAdapter::capabilities() const {
  return {.supports_text_search = true, .supports_batch = true, .supports_pagination = true};
}

InMemoryAdapter::ScopeKey InMemoryAdapter::scope_key(const MemoryScope& scope) {
  return {scope.tenant_id, scope.user_id};
}

const InMemoryAdapter::Items* InMemoryAdapter::items_of(const MemoryScope& scope) const {
  const auto found = store_.find(scope_key(scope));
  return found == store_.end() ? nullptr : &found->second;
}

async::Task<void> InMemoryAdapter::put(MemoryItem item, MemoryScope scope) {
  std::string id = item.id;
  store_[scope_key(scope)].insert_or_assign(std::move(id), std::move(item));
  co_return;
}

async::Task<std::optional<MemoryItem>> InMemoryAdapter::get(std::string memory_id,
                                                            MemoryScope scope) {
  const Items* items = items_of(scope);
  const MemoryItem* item = items ? items->get(memory_id) : nullptr;
  co_return item ? std::optional(*item) : std::nullopt;
}

async::Task<std::vector<MemoryItem>> InMemoryAdapter::get_batch(std::vector<std::string> memory_ids,
                                                                MemoryScope scope) {
  std::vector<MemoryItem> found;
  if (const Items* items = items_of(scope)) {
    for (const auto& id : memory_ids) {
      if (const MemoryItem* item = items->get(id)) found.push_back(*item);
    }
  }
  co_return found;
}

async::Task<bool> InMemoryAdapter::remove(std::string memory_id, MemoryScope scope) {
  const auto found = store_.find(scope_key(scope));
  co_return found != store_.end() && found->second.erase(memory_id);
}

async::Task<std::int64_t> InMemoryAdapter::count(MemoryScope scope) {
  const Items* items = items_of(scope);
  co_return items ? static_cast<std::int64_t>(items->size()) : 0;
}

async::Task<bool> InMemoryAdapter::health_check() { co_return true; }

async::Task<void> InMemoryAdapter::close() {
  store_.clear();
  co_return;
}

async::Task<PaginatedResult<MemoryItem>> InMemoryAdapter::do_text_search(std::string query,
                                                                         MemoryScope scope,
                                                                         std::int64_t limit) {
  PaginatedResult<MemoryItem> page{.items = {}, .cursor = std::nullopt, .has_more = false};
  std::int64_t matches = 0;
  if (const Items* items = items_of(scope)) {
    const std::string needle = host::unicode::lower(query);
    for (const auto& [id, item] : *items) {
      if (host::unicode::lower(item.content).find(needle) == std::string::npos) continue;
      if (matches < limit) page.items.push_back(item);
      ++matches;
    }
  }
  page.has_more = matches > limit;
  page.total = matches;
  co_return page;
}

}  // namespace korvel::memory
