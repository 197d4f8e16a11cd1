#include "korvel/memory/repositories.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/memory/clock.hpp"

namespace korvel::memory {
namespace {

bool set_and_nonempty(const std::optional<std::string>& text) { return text && !text->empty(); }
bool set_and_nonzero(const std::optional<std::int64_t>& number) { return number && *number != 0; }

bool is_type_subset(const std::vector<MemoryType>& types) {
  if (types.empty()) return false;
  const std::set<MemoryType> listed(types.begin(), types.end());
  return listed.size() != host::members<MemoryType>().size();
}

std::string policy_tenant(const MemoryPolicy& policy) {
  return policy.tenant.value_or(std::string(backend::DEFAULT_TENANT));
}

std::vector<backend::RecordRef> owned_by(std::vector<backend::RecordRef> records,
                                         const std::string& user) {
  std::erase_if(records, [&](const backend::RecordRef& r) { return !r || r->user_id != user; });
  return records;
}

std::vector<ScoringCandidate> as_candidates(const std::vector<backend::RecordRef>& records) {
  std::vector<ScoringCandidate> out;
  out.reserve(records.size());
  for (const auto& record : records) {
    out.push_back({.id = record->id,
                   .content = record->content,
                   .type = record->memory_type,
                   .created_at = record->created_at,
                   .importance_score = record->importance_score,
                   .hydrate = [record] { return *record; }});
  }
  return out;
}

}  // namespace

bool has_non_tenant_constraint(const MemoryPlan& plan, const MemoryPolicy& policy,
                               bool user_pushdown) {
  if (policy.user && !user_pushdown) return true;
  if (is_type_subset(plan.types)) return true;
  const TemporalConstraint& temporal = plan.temporal;
  if (set_and_nonempty(temporal.after) || set_and_nonempty(temporal.before) ||
      set_and_nonzero(temporal.within_days)) {
    return true;
  }
  if (!policy.allowed_types.empty() || !policy.excluded_types.empty()) return true;
  return set_and_nonzero(policy.max_age);
}

MemoryReadRepository::MemoryReadRepository(std::shared_ptr<backend::MemoryBackend> backend)
    : backend_(std::move(backend)),
      backend_takes_user_(backend_->query_takes_user()),
      search_takes_user_(backend_->search_takes_user()),
      backend_builds_candidates_(backend_->supports_candidate_query()) {}

async::Task<backend::RecordRef> MemoryReadRepository::get(std::string id, std::string tenant) {
  co_return co_await backend_->get(std::move(id), std::move(tenant));
}

async::Task<std::vector<backend::RecordRef>> MemoryReadRepository::get_batch(
    std::vector<std::string> ids, std::string tenant) {
  co_return co_await backend_->get_batch(std::move(ids), std::move(tenant));
}

async::Task<std::int64_t> MemoryReadRepository::count(std::string tenant) {
  co_return co_await backend_->count(std::move(tenant));
}

async::Task<std::vector<backend::RecordRef>> MemoryReadRepository::find_all(std::string tenant) {
  co_return co_await backend_->query({.tenant = std::move(tenant)});
}

async::Task<std::vector<backend::RecordRef>> MemoryReadRepository::entries(std::string tenant) {
  co_return co_await backend_->entries(std::move(tenant));
}

backend::QueryOptions MemoryReadRepository::plan_query(const MemoryPlan& plan,
                                                       const MemoryPolicy& policy,
                                                       bool push_down) const {
  return {.tenant = policy_tenant(policy),
          .types = plan.types,
          .after = plan.temporal.after,
          .before = plan.temporal.before,
          .within_days = plan.temporal.within_days,
          .user = push_down ? policy.user : std::nullopt};
}

async::Task<std::vector<backend::RecordRef>> MemoryReadRepository::find(MemoryPlan plan,
                                                                        MemoryPolicy policy) {
  const bool push_down = policy.user && backend_takes_user_;
  auto records = co_await backend_->query(plan_query(plan, policy, push_down));
  if (!policy.user || push_down) co_return records;
  co_return owned_by(std::move(records), *policy.user);
}

async::Task<std::vector<ScoringCandidate>> MemoryReadRepository::find_candidates(
    MemoryPlan plan, MemoryPolicy policy) {
  const bool push_down = policy.user && backend_takes_user_;
  if (policy.user && !push_down) {
    // The user filter needs whole records.
    co_return as_candidates(co_await find(std::move(plan), std::move(policy)));
  }
  co_return co_await backend_->query_candidates(plan_query(plan, policy, push_down));
}

async::Task<std::unique_ptr<CandidateRows>> MemoryReadRepository::find_candidate_rows(
    MemoryPlan plan, MemoryPolicy policy) {
  const bool push_down = policy.user && backend_takes_user_;
  if (policy.user && !push_down) {
    co_return std::make_unique<SharedRecordRows>(co_await find(std::move(plan), std::move(policy)));
  }
  co_return co_await backend_->query_candidate_rows(plan_query(plan, policy, push_down));
}

async::Task<std::optional<std::vector<backend::RecordRef>>> MemoryReadRepository::search_semantic(
    std::vector<double> embedding, MemoryPlan plan, MemoryPolicy policy) {
  if (!backend_->supports_vector_search()) co_return std::nullopt;
  const bool user_pushdown = policy.user && search_takes_user_;
  if (has_non_tenant_constraint(plan, policy, user_pushdown)) co_return std::nullopt;
  const std::int64_t limit =
      set_and_nonzero(plan.fetch_k) ? *plan.fetch_k : plan.top_k.value_or(10);
  co_return co_await backend_->search(std::move(embedding),
                                      {.tenant = policy_tenant(policy),
                                       .limit = limit,
                                       .score_threshold = plan.min_score,
                                       .user = user_pushdown ? policy.user : std::nullopt});
}

async::Task<std::vector<backend::RecordRef>> MemoryReadRepository::find_ordered_window(
    OrderedWindow window) {
  // Stored times are naive UTC; an aware bound is read as the same instant.
  const std::optional<host::Timestamp> before =
      window.before ? std::optional(window.before->as_naive()) : std::nullopt;
  const bool push_down = backend_->supports_ordered_query();
  backend::QueryOptions query{.tenant = window.tenant};
  if (before) query.before = before->isoformat();
  // The backend's bound keeps a record created exactly at `before`; the window's does not.
  if (push_down && window.fetch_limit) query.limit = *window.fetch_limit + (before ? 1 : 0);
  if (window.user && backend_takes_user_) query.user = window.user;

  std::vector<backend::RecordRef> records = co_await backend_->query(std::move(query));
  if (window.user && !backend_takes_user_) records = owned_by(std::move(records), *window.user);
  if (before) {
    const host::Timestamp bound = utc_instant(*before);
    std::erase_if(records, [&](const backend::RecordRef& r) {
      return !(utc_instant(r->created_at) < bound);
    });
  }
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    const host::Timestamp at_a = utc_instant(a->created_at);
    const host::Timestamp at_b = utc_instant(b->created_at);
    if (at_a != at_b) return at_b < at_a;
    return b->id < a->id;
  });
  if (window.fetch_limit && static_cast<std::int64_t>(records.size()) > *window.fetch_limit) {
    records.resize(static_cast<std::size_t>(std::max<std::int64_t>(*window.fetch_limit, 0)));
  }
  co_return records;
}

async::Task<void> MemoryWriteRepository::store(MemoryRecord record) {
  co_await backend_->put(std::move(record));
}

async::Task<void> MemoryWriteRepository::store_many(std::vector<MemoryRecord> records) {
  co_await backend_->put_many(std::move(records));
}

async::Task<void> MemoryWriteRepository::store_within_quota(MemoryRecord record,
                                                            std::int64_t max_records) {
  co_await backend_->put_within_quota(std::move(record), max_records);
}

async::Task<void> MemoryWriteRepository::update(MemoryRecord record) {
  co_await backend_->put(std::move(record));
}

async::Task<bool> MemoryWriteRepository::delete_(std::string id, std::string tenant) {
  co_return co_await backend_->delete_(std::move(id), std::move(tenant));
}

}  // namespace korvel::memory
