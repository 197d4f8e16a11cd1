#include "korvel/memory/backend/in_memory.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/memory/backend/internal/query_window.hpp"

namespace korvel::memory::backend {

using internal::of_type;
using internal::TimeWindow;

void InMemoryBackend::hold(MemoryRecord record) {
  internal::RecordKey key{record.tenant, record.id};
  auto stored = std::make_shared<const MemoryRecord>(std::move(record));
  by_tenant_[key.tenant].insert_or_assign(key.id, stored);
  store_.insert_or_assign(std::move(key), std::move(stored));
}

async::Task<void> InMemoryBackend::do_put(MemoryRecord record) {
  hold(std::move(record));
  co_return;
}

async::Task<void> InMemoryBackend::do_put_many(std::vector<MemoryRecord> records) {
  for (MemoryRecord& record : records) hold(std::move(record));
  co_return;
}

async::Task<RecordRef> InMemoryBackend::do_get(std::string id, std::string tenant) {
  const RecordRef* found = store_.get(internal::RecordKey{std::move(tenant), std::move(id)});
  if (!found || (*found)->is_expired()) co_return nullptr;
  co_return *found;
}

async::Task<std::vector<RecordRef>> InMemoryBackend::do_get_batch(std::vector<std::string> ids,
                                                                  std::string tenant) {
  std::vector<RecordRef> out;
  host::TextHashSet seen;
  for (auto& id : ids) {
    if (!seen.insert(id).second) continue;
    const RecordRef* found = store_.get(internal::RecordKey{tenant, std::move(id)});
    if (found && !(*found)->is_expired()) out.push_back(*found);
  }
  co_return out;
}

async::Task<bool> InMemoryBackend::do_delete(std::string id, std::string tenant) {
  const internal::RecordKey key{std::move(tenant), std::move(id)};
  if (!store_.contains(key)) co_return false;
  erase_record(key);
  co_return true;
}

void InMemoryBackend::erase_record(const internal::RecordKey& key) {
  store_.erase(key);
  const auto group = by_tenant_.find(key.tenant);
  if (group == by_tenant_.end()) return;
  group->second.erase(key.id);
  if (group->second.empty()) by_tenant_.erase(group);
}

template <class Reserve, class Take>
void InMemoryBackend::select(const QueryOptions& options, Reserve reserve, Take take) const {
  const std::string tenant = options.tenant.value_or(std::string(DEFAULT_TENANT));
  const TimeWindow window(options);
  const auto group = by_tenant_.find(tenant);
  if (group == by_tenant_.end()) return;
  const std::size_t held = group->second.size();
  reserve(options.limit ? std::min(held, static_cast<std::size_t>(*options.limit)) : held);
  // Expiry is tested before the limit counts a record: `limit` live records whenever they exist.
  std::int64_t taken = 0;
  for (const auto& [id, record] : group->second) {
    if (options.limit && taken >= *options.limit) break;
    if (!of_type(*record, options.types) || record->is_expired()) continue;
    if (!window.admits(record->created_at)) continue;
    take(record);
    ++taken;
  }
}

async::Task<std::vector<RecordRef>> InMemoryBackend::do_query(QueryOptions options) {
  std::vector<RecordRef> out;
  select(
      options, [](std::size_t) {}, [&out](const RecordRef& record) { out.push_back(record); });
  co_return out;
}

async::Task<std::unique_ptr<CandidateRows>> InMemoryBackend::do_query_candidate_rows(
    QueryOptions options) {
  // Each view is built while its record is at hand from the filters.
  auto rows = std::make_unique<SharedRecordRows>();
  select(
      options, [&rows](std::size_t most) { rows->reserve(most); },
      [&rows](const RecordRef& record) { rows->add(record); });
  co_return rows;
}

async::Task<std::int64_t> InMemoryBackend::do_count(std::optional<std::string> tenant) {
  std::int64_t n = 0;
  if (!tenant) {
    for (const auto& [key, record] : store_) n += record->is_expired() ? 0 : 1;
  } else if (const auto group = by_tenant_.find(*tenant); group != by_tenant_.end()) {
    for (const auto& [id, record] : group->second) n += record->is_expired() ? 0 : 1;
  }
  co_return n;
}

async::Task<std::vector<RecordRef>> InMemoryBackend::do_entries(std::optional<std::string> tenant) {
  std::vector<RecordRef> out;
  if (!tenant) {
    out.reserve(store_.size());
    for (const auto& [key, record] : store_) out.push_back(record);
  } else if (const auto group = by_tenant_.find(*tenant); group != by_tenant_.end()) {
    out.reserve(group->second.size());
    for (const auto& [id, record] : group->second) out.push_back(record);
  }
  co_return out;
}

async::Task<std::int64_t> InMemoryBackend::do_delete_expired(std::optional<std::string> tenant) {
  std::vector<internal::RecordKey> doomed;
  if (!tenant) {
    for (const auto& [key, record] : store_) {
      if (record->is_expired()) doomed.push_back(key);
    }
  } else if (const auto group = by_tenant_.find(*tenant); group != by_tenant_.end()) {
    for (const auto& [id, record] : group->second) {
      if (record->is_expired()) doomed.push_back({*tenant, id});
    }
  }
  for (const auto& key : doomed) erase_record(key);
  co_return static_cast<std::int64_t>(doomed.size());
}

async::Task<std::int64_t> InMemoryBackend::do_clear(std::optional<std::string> tenant) {
  if (!tenant) {
    const auto n = static_cast<std::int64_t>(store_.size());
    store_.clear();
    by_tenant_.clear();
    co_return n;
  }
  const auto group = by_tenant_.find(*tenant);
  if (group == by_tenant_.end()) co_return 0;
  const auto n = static_cast<std::int64_t>(group->second.size());
  for (const auto& [id, record] : group->second) store_.erase(internal::RecordKey{*tenant, id});
  by_tenant_.erase(group);
  co_return n;
}

async::Task<std::vector<std::string>> InMemoryBackend::do_tenants() {
  std::vector<std::string> out;
  out.reserve(by_tenant_.size());
  for (const auto& [tenant, group] : by_tenant_) out.push_back(tenant);
  std::sort(out.begin(), out.end());
  co_return out;
}

async::Task<void> InMemoryBackend::do_put_feedback(Feedback feedback, std::string tenant) {
  // A judgement belongs to one tenant; its id may not move it into another.
  auto [owner, fresh] = feedback_tenants_.try_emplace(feedback.id, tenant);
  if (!fresh && owner->second != tenant) {
    throw ValueError(
        fmt::format("feedback {} is stored under another tenant", host::repr_string(feedback.id)));
  }
  feedback_.emplace_back(std::move(tenant), std::move(feedback));
  co_return;
}

async::Task<std::vector<Feedback>> InMemoryBackend::do_list_feedback(std::string tenant,
                                                                     FeedbackQuery query) {
  std::vector<Feedback> out;
  for (const auto& [owner, feedback] : feedback_) {
    if (static_cast<std::int64_t>(out.size()) >= query.limit) break;
    if (owner != tenant) continue;
    if (query.result_id && feedback.result_id != *query.result_id) continue;
    if (query.user && feedback.user_id != *query.user) continue;
    out.push_back(feedback);
  }
  co_return out;
}

async::Task<void> InMemoryBackend::do_put_scoring_policy(std::string tenant, Value weights) {
  scoring_policies_.insert_or_assign(std::move(tenant), std::move(weights));
  co_return;
}

async::Task<std::optional<Value>> InMemoryBackend::do_get_scoring_policy(std::string tenant) {
  auto found = scoring_policies_.find(tenant);
  if (found == scoring_policies_.end()) co_return std::nullopt;
  co_return found->second;
}

}  // namespace korvel::memory::backend
