#include "korvel/rag/cache.hpp"

#include <exception>
#include <utility>

#include "korvel/foundation/cache/keys.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/rag/internal/replies.hpp"
#include "korvel/runtime/knowledge/query_cache_watch.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::rag {

namespace {

constexpr const char* LOGGER = "korvel.rag.cache";
constexpr std::size_t SETTINGS_DIGEST_HEX = 16;
constexpr std::ptrdiff_t LOGGED_QUERY_CHARS = 50;

// Logs the error being handled by a step that began at `mark`; rethrows what is no failure of the
// cache (the caller's cancel).
void log_failure(const char* what, const async::CancelMark& mark) {
  const Value fields = internal::handled_failure_fields(mark);
  logging::get_named_logger(LOGGER)->warning(std::string(what) + as_string(fields["error"]),
                                             fields);
}

}  // namespace

RAGCacheIntegration::RAGCacheIntegration(
    std::shared_ptr<foundation::cache::CacheProvider> cache_provider, std::int64_t ttl_seconds)
    : cache_(std::move(cache_provider)), ttl_(ttl_seconds) {}

std::string RAGCacheIntegration::make_key(std::string_view query, const RAGCacheRequest& request) {
  Value settings = Value::object();
  settings["query"] = std::string(query);
  settings["top_k"] = request.top_k;
  settings["policy"] = request.policy_hash ? Value(*request.policy_hash) : Value(nullptr);
  const std::string settings_text = host::json_dumps(settings, {.sort_keys = true});
  const std::string tenant = runtime::knowledge::resolve_tenant(request.tenant);
  return foundation::cache::CacheKeyGenerator::retrieval_namespace_prefix(tenant) +
         "rag:" + host::sha256_hex(settings_text).substr(0, SETTINGS_DIGEST_HEX);
}

async::Task<CandidatesByProvider> RAGCacheIntegration::get_or_retrieve(
    std::string query, RetrievalAction retrieve, RAGCacheRequest request) const {
  if (!cache_) co_return co_await retrieve();
  const std::string key = make_key(query, request);
  // From before the read: a retrieval that read the stores before a change files nothing after
  // the change's invalidation of the tenant's query results.
  const runtime::knowledge::QueryCacheWatch watch(
      *cache_, runtime::knowledge::resolve_tenant(request.tenant));

  std::optional<CandidatesByProvider> hit;
  async::CancelMark reading;
  try {
    if (foundation::cache::CachedValue cached = co_await cache_->get(key)) {
      hit = candidates_from_value(*cached);
    }
  } catch (...) {
    log_failure("RAG cache read failed: ", reading);
  }
  if (hit) {
    auto logger = logging::get_named_logger(LOGGER);
    if (logger->is_enabled_for(logging::Level::DEBUG)) {
      logger->debug("RAG cache hit for query: " +
                    host::unicode::slice(query, 0, LOGGED_QUERY_CHARS));
    }
    co_return std::move(*hit);
  }

  CandidatesByProvider result = co_await retrieve();
  // No provider answered (all failed, or none resolved): storing that would serve an outage
  // for the whole time-to-live.
  if (result.empty() || watch.invalidated()) co_return result;
  async::CancelMark writing;
  try {
    co_await cache_->set(key, candidates_to_value(result), static_cast<double>(ttl_));
    // The invalidation began while the entry was on its way: its drop may have come first.
    if (watch.invalidated()) co_await cache_->delete_(key);
  } catch (...) {
    log_failure("RAG cache write failed: ", writing);
  }
  co_return result;
}

std::string rag_policy_hash(const Value& policy, const std::vector<std::string>& provider_ids,
                            std::optional<std::int64_t> budget) {
  Value settings = Value::object();
  settings["policy"] = policy;
  settings["providers"] = provider_ids;
  settings["budget"] = budget ? Value(*budget) : Value(nullptr);
  return host::sha256_hex(host::json_dumps(settings, {.sort_keys = true}));
}

Value candidates_to_value(const CandidatesByProvider& candidates_by_provider) {
  Value out = Value::object();
  for (const auto& [provider_id, candidates] : candidates_by_provider) {
    Value list = Value::array();
    for (const CandidatePtr& candidate : candidates) {
      if (!candidate) throw TypeError("candidate must not be null");
      list.push_back(host::to_value(*candidate));
    }
    out[provider_id] = std::move(list);
  }
  return out;
}

CandidatesByProvider candidates_from_value(const Value& value) {
  if (!value.is_object()) throw TypeError("cached candidates must be a map of provider lists");
  CandidatesByProvider out;
  for (const auto& [provider_id, list] : value.items()) {
    if (!list.is_array())
      throw TypeError("cached candidates of " + provider_id + " must be a list");
    std::vector<CandidatePtr> candidates;
    candidates.reserve(list.size());
    for (const Value& item : list) {
      candidates.push_back(
          std::make_shared<RetrievalCandidate>(host::from_value<RetrievalCandidate>(item)));
    }
    out.insert_or_assign(provider_id, std::move(candidates));
  }
  return out;
}

}  // namespace korvel::rag
