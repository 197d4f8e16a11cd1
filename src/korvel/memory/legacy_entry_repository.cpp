#include "korvel/memory/legacy_entry_repository.hpp"

#include <utility>

namespace korvel::memory {
namespace {

std::vector<MemoryEntry> as_entries(const std::vector<backend::RecordRef>& records) {
  std::vector<MemoryEntry> entries;
  entries.reserve(records.size());
  for (const auto& record : records) entries.push_back(MemoryEntry::from_record(*record));
  return entries;
}

}  // namespace

LegacyEntryRepository::LegacyEntryRepository(std::shared_ptr<backend::MemoryBackend> backend)
    : backend_(std::move(backend)), reads_(backend_) {}

async::Task<void> LegacyEntryRepository::store(MemoryEntry entry) {
  MemoryRecord record = entry.to_record();
  const pipeline::RecordLocks::Held held = co_await record_locks_.hold(record.tenant, record.id);
  co_await backend_->put(std::move(record));
}

async::Task<std::optional<MemoryEntry>> LegacyEntryRepository::get(std::string id,
                                                                   std::string tenant) {
  const backend::RecordRef record = co_await backend_->get(std::move(id), std::move(tenant));
  if (!record) co_return std::nullopt;
  co_return MemoryEntry::from_record(*record);
}

async::Task<bool> LegacyEntryRepository::delete_(std::string id, std::string tenant) {
  const pipeline::RecordLocks::Held held = co_await record_locks_.hold(tenant, id);
  co_return co_await backend_->delete_(std::move(id), std::move(tenant));
}

async::Task<std::vector<MemoryEntry>> LegacyEntryRepository::find(MemoryPlan plan,
                                                                  MemoryPolicy policy) {
  std::vector<MemoryType> types;
  for (const MemoryType type : plan.types) {
    if (policy.is_type_allowed(type)) types.push_back(type);
  }
  if (!plan.types.empty() && types.empty()) co_return std::vector<MemoryEntry>{};
  const std::optional<std::int64_t> window = plan.temporal.within_days;
  backend::QueryOptions query{
      .tenant = policy.tenant.value_or(std::string(backend::DEFAULT_TENANT)),
      .types = std::move(types),
      .after = plan.temporal.after,
      .before = plan.temporal.before,
      .within_days = window && *window != 0 ? window : policy.max_age};
  co_return as_entries(co_await backend_->query(std::move(query)));
}

async::Task<std::optional<std::vector<MemoryEntry>>> LegacyEntryRepository::search_semantic(
    std::vector<double> embedding, MemoryPlan plan, MemoryPolicy policy) {
  // Entries carry no user, so a search for one is a constraint the vector search cannot apply.
  if (policy.user) co_return std::nullopt;
  auto records =
      co_await reads_.search_semantic(std::move(embedding), std::move(plan), std::move(policy));
  if (!records) co_return std::nullopt;
  co_return as_entries(*records);
}

async::Task<std::vector<MemoryEntry>> LegacyEntryRepository::find_all(
    std::string tenant, std::vector<MemoryType> types) {
  co_return as_entries(
      co_await backend_->query({.tenant = std::move(tenant), .types = std::move(types)}));
}

async::Task<std::int64_t> LegacyEntryRepository::count(std::string tenant) {
  co_return co_await backend_->count(std::move(tenant));
}

async::Task<std::int64_t> LegacyEntryRepository::clear(std::string tenant) {
  co_return co_await backend_->clear(std::move(tenant));
}

}  // namespace korvel::memory
