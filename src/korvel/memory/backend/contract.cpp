#include "korvel/memory/backend/contract.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "korvel/errors/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/clock.hpp"

namespace korvel::memory::backend {
namespace {

void check_finite(const MemoryRecord& record) {
  if (!record.embedding) return;
  for (double v : *record.embedding) {
    if (!std::isfinite(v)) {
      throw ValueError(fmt::format("embedding of memory {} holds a non-finite value",
                                   host::repr_string(record.id)));
    }
  }
}

// A text that is not UTF-8 would be stored, then break every reader that decodes the tenant's
// texts (keyword search, reranking, summaries).
void check_text(const MemoryRecord& record, std::string_view field, std::string_view text) {
  if (host::unicode::is_valid_utf8(text)) return;
  throw ValueError(fmt::format("{} of memory {} is not valid UTF-8", field,
                               host::repr_string(host::unicode::repair_utf8(record.id))));
}

// Metadata nested deeper than the JSON reader accepts could be stored but never read back, and
// a row no read can decode hides its healthy neighbours too.
void check_metadata(const MemoryRecord& record) {
  if (record.metadata.empty()) return;
  const std::size_t most = host::JsonLoadOptions{}.max_depth;
  struct Pending {
    const Value* value;
    std::size_t depth;
  };
  std::vector<Pending> pending{{&record.metadata, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      check_text(record, "metadata", value->get_ref<const std::string&>());
      continue;
    }
    if (!value->is_structured()) continue;
    if (depth > most) {
      throw ValueError(fmt::format("metadata of memory {} nests deeper than {} levels",
                                   host::repr_string(record.id), most));
    }
    if (value->is_array()) {
      for (const Value& item : *value) pending.push_back({&item, depth + 1});
    } else {
      for (const auto& [key, item] : value->get_ref<const Value::object_t&>()) {
        check_text(record, "metadata", key);
        pending.push_back({&item, depth + 1});
      }
    }
  }
}

// What `put` refuses because no read could return it as it was given.
void check_storable(const MemoryRecord& record) {
  const auto text = [&record](std::string_view field, std::string_view value) {
    check_text(record, field, value);
  };
  text("id", record.id);
  check_finite(record);
  text("content", record.content);
  text("tenant", record.tenant);
  text("category", record.category);
  text("user_id", record.user_id);
  text("source_id", record.source_id);
  text("source_type", record.source_type);
  if (record.session_id) text("session_id", *record.session_id);
  if (record.previous_version) text("previous_version", *record.previous_version);
  for (const auto& tag : record.tags) text("tags", tag);
  for (const auto& [field, links] :
       {std::pair{"related_to", &record.related_to},
        std::pair{"derived_from", &record.derived_from},
        std::pair{"contradicts", &record.contradicts}, std::pair{"supports", &record.supports}}) {
    for (const auto& id : *links) text(field, id);
  }
  check_metadata(record);
}

// A record built without its times holds the default timestamp, the aware Unix epoch, which no
// memory time is (they are naive): stored so, every age, expiry and ordering over it would fail
// or mislead. It is dated when it is stored; an update time left out follows the creation time.
void date_if_undated(MemoryRecord& record) {
  const host::Timestamp undated{};
  if (record.created_at == undated) record.created_at = memory_now();
  if (record.updated_at == undated) record.updated_at = record.created_at;
}

void check_limit(std::int64_t limit, std::string_view operation) {
  if (limit < 0) throw ValueError(fmt::format("{}: limit must be >= 0, got {}", operation, limit));
}

}  // namespace

bool has_relations(const MemoryRecord& record) noexcept {
  return !record.related_to.empty() || !record.derived_from.empty() ||
         !record.contradicts.empty() || !record.supports.empty();
}

async::Task<void> MemoryBackend::put(MemoryRecord record) {
  check_storable(record);
  date_if_undated(record);
  co_await do_put(std::move(record));
}

async::Task<void> MemoryBackend::put_within_quota(MemoryRecord record, std::int64_t max_records) {
  check_storable(record);
  date_if_undated(record);
  co_await do_put_within_quota(std::move(record), max_records);
}

async::Task<void> MemoryBackend::do_put_within_quota(MemoryRecord record,
                                                     std::int64_t max_records) {
  const std::int64_t held = co_await do_count(record.tenant);
  if (held >= max_records) throw errors::MemoryQuotaError(record.tenant, max_records, held);
  co_await do_put(std::move(record));
}

async::Task<void> MemoryBackend::put_many(std::vector<MemoryRecord> records) {
  for (auto& record : records) {
    check_storable(record);
    date_if_undated(record);
  }
  co_await do_put_many(std::move(records));
}

async::Task<RecordRef> MemoryBackend::get(std::string id, std::string tenant) {
  co_return co_await do_get(std::move(id), std::move(tenant));
}

async::Task<std::vector<RecordRef>> MemoryBackend::get_batch(std::vector<std::string> ids,
                                                             std::string tenant) {
  co_return co_await do_get_batch(std::move(ids), std::move(tenant));
}

async::Task<bool> MemoryBackend::delete_(std::string id, std::string tenant) {
  co_return co_await do_delete(std::move(id), std::move(tenant));
}

async::Task<std::vector<RecordRef>> MemoryBackend::query(QueryOptions options) {
  check_query(options, "query");
  co_return co_await do_query(std::move(options));
}

async::Task<std::vector<ScoringCandidate>> MemoryBackend::query_candidates(QueryOptions options) {
  check_query(options, "query_candidates");
  co_return co_await do_query_candidates(std::move(options));
}

async::Task<std::unique_ptr<CandidateRows>> MemoryBackend::query_candidate_rows(
    QueryOptions options) {
  check_query(options, "query_candidate_rows");
  co_return co_await do_query_candidate_rows(std::move(options));
}

void MemoryBackend::check_query(const QueryOptions& options, std::string_view operation) const {
  if (options.limit) check_limit(*options.limit, operation);
  if (options.user && !query_takes_user()) {
    throw ValueError(fmt::format("{} cannot filter queries by user", class_name()));
  }
}

async::Task<std::int64_t> MemoryBackend::count(std::string tenant) {
  co_return co_await do_count(std::move(tenant));
}

async::Task<std::vector<RecordRef>> MemoryBackend::entries(std::string tenant) {
  co_return co_await do_entries(std::move(tenant));
}

async::Task<std::int64_t> MemoryBackend::delete_expired(std::string tenant) {
  co_return co_await do_delete_expired(std::move(tenant));
}

async::Task<std::int64_t> MemoryBackend::clear(std::string tenant) {
  co_return co_await do_clear(std::move(tenant));
}

async::Task<std::vector<RecordRef>> MemoryBackend::relationship_entries(std::string tenant) {
  co_return co_await do_relationship_entries(std::move(tenant));
}

async::Task<std::vector<std::string>> MemoryBackend::tenants() { co_return co_await do_tenants(); }

async::Task<std::int64_t> MemoryBackend::count_all_tenants() {
  co_return co_await do_count(std::nullopt);
}

async::Task<std::vector<RecordRef>> MemoryBackend::entries_all_tenants() {
  co_return co_await do_entries(std::nullopt);
}

async::Task<std::vector<RecordRef>> MemoryBackend::relationship_entries_all_tenants() {
  co_return co_await do_relationship_entries(std::nullopt);
}

async::Task<std::int64_t> MemoryBackend::delete_expired_all_tenants() {
  co_return co_await do_delete_expired(std::nullopt);
}

async::Task<std::int64_t> MemoryBackend::clear_all_tenants() {
  co_return co_await do_clear(std::nullopt);
}

async::Task<std::vector<RecordRef>> MemoryBackend::search(std::vector<double> embedding,
                                                          SearchOptions options) {
  if (!supports_vector_search()) not_offered("search");
  check_limit(options.limit, "search");
  if (options.user && !search_takes_user()) {
    throw ValueError(fmt::format("{} cannot filter searches by user", class_name()));
  }
  co_return co_await do_search(std::move(embedding), std::move(options));
}

async::Task<void> MemoryBackend::put_feedback(Feedback feedback, std::string tenant) {
  if (!supports_feedback_persistence()) not_offered("put_feedback");
  co_await do_put_feedback(std::move(feedback), std::move(tenant));
}

async::Task<std::vector<Feedback>> MemoryBackend::list_feedback(std::string tenant,
                                                                FeedbackQuery query) {
  if (!supports_feedback_persistence()) not_offered("list_feedback");
  check_limit(query.limit, "list_feedback");
  co_return co_await do_list_feedback(std::move(tenant), std::move(query));
}

async::Task<void> MemoryBackend::put_scoring_policy(std::string tenant, Value weights) {
  if (!supports_policy_persistence()) not_offered("put_scoring_policy");
  co_await do_put_scoring_policy(std::move(tenant), std::move(weights));
}

async::Task<std::optional<Value>> MemoryBackend::get_scoring_policy(std::string tenant) {
  if (!supports_policy_persistence()) not_offered("get_scoring_policy");
  co_return co_await do_get_scoring_policy(std::move(tenant));
}

async::Task<void> MemoryBackend::do_put_many(std::vector<MemoryRecord> records) {
  for (auto& record : records) co_await do_put(std::move(record));
}

async::Task<std::vector<ScoringCandidate>> MemoryBackend::do_query_candidates(
    QueryOptions options) {
  auto records = co_await do_query(std::move(options));
  std::vector<ScoringCandidate> candidates;
  candidates.reserve(records.size());
  for (auto& record : records) {
    candidates.push_back({.id = record->id,
                          .content = record->content,
                          .type = record->memory_type,
                          .created_at = record->created_at,
                          .importance_score = record->importance_score,
                          .hydrate = [record = std::move(record)] { return *record; }});
  }
  co_return candidates;
}

async::Task<std::unique_ptr<CandidateRows>> MemoryBackend::do_query_candidate_rows(
    QueryOptions options) {
  if (supports_candidate_query()) {
    co_return std::make_unique<ScoringCandidateRows>(
        co_await do_query_candidates(std::move(options)));
  }
  co_return std::make_unique<SharedRecordRows>(co_await do_query(std::move(options)));
}

async::Task<std::vector<RecordRef>> MemoryBackend::do_relationship_entries(
    std::optional<std::string> tenant) {
  auto all = co_await do_entries(std::move(tenant));
  std::erase_if(all, [](const RecordRef& record) { return !has_relations(*record); });
  co_return all;
}

async::Task<std::vector<std::string>> MemoryBackend::do_tenants() {
  throw NotImplementedError(fmt::format(
      "{} does not enumerate tenants. Implement `tenants()` (e.g. SELECT DISTINCT tenant) to make "
      "per-tenant maintenance loopable over this backend.",
      class_name()));
  co_return {};
}

async::Task<std::vector<RecordRef>> MemoryBackend::do_search(std::vector<double>, SearchOptions) {
  not_offered("search");
}

async::Task<void> MemoryBackend::do_put_feedback(Feedback, std::string) {
  not_offered("put_feedback");
}

async::Task<std::vector<Feedback>> MemoryBackend::do_list_feedback(std::string, FeedbackQuery) {
  not_offered("list_feedback");
}

async::Task<void> MemoryBackend::do_put_scoring_policy(std::string, Value) {
  not_offered("put_scoring_policy");
}

async::Task<std::optional<Value>> MemoryBackend::do_get_scoring_policy(std::string) {
  not_offered("get_scoring_policy");
}

void MemoryBackend::not_offered(std::string_view operation) const {
  throw NotImplementedError(fmt::format("{} does not offer `{}`", class_name(), operation));
}

}  // namespace korvel::memory::backend
