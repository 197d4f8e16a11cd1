#include "korvel/interfaces/rag/adapters/web.hpp"

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::interfaces::rag::adapters {

namespace web = infrastructure::web;
using runtime::planning::retrieval::ProviderPlan;

namespace {

constexpr std::string_view LOGGER = "korvel.interfaces.rag.adapters.web";

bool is_blank(const std::string& query) { return host::unicode::strip(query).empty(); }

// The text under `key`, absent when there is none. TypeError for another kind.
std::optional<std::string> text_of(const Value& item, std::string_view key) {
  const Value* found = host::find_key(item, key);
  if (found == nullptr) return std::nullopt;
  return host::as_string(*found);
}

CandidatePtr candidate_of(const Value& item, std::string_view first, std::string_view second,
                          double score, const std::string& source_id) {
  std::optional<std::string> content = text_of(item, first);
  if (!content) content = text_of(item, second);
  std::string url = text_of(item, "url").value_or("");
  return std::make_shared<RetrievalCandidate>(RetrievalCandidate{
      .content = std::move(content).value_or(""),
      .score = score,
      .source_id = source_id,
      .document_id = url,
      .metadata = Value{{"title", text_of(item, "title").value_or("")}, {"url", url}}});
}

// The back-end's hits, or nothing when the search itself fails.
async::Task<std::optional<std::vector<Value>>> search_hits(web::BaseScraper& backend,
                                                           std::string query, std::int64_t top_k,
                                                           bool filtered) {
  try {
    if (filtered) {
      throw TypeError(std::string(host::type_ref_of(backend).name()) +
                      ".search does not accept a `filters` argument");
    }
    const auto max_results = static_cast<int>(std::clamp<std::int64_t>(top_k, INT_MIN, INT_MAX));
    co_return co_await backend.search(std::move(query), max_results);
  } catch (const std::exception& error) {
    // A misconfigured back-end must not pass for a search without results.
    logging::get_named_logger(LOGGER)->warning(
        fmt::format("web search failed ({}: {}); answering no results", host::class_name_of(error),
                    error.what()),
        Value{{"error", error.what()}, {"error_type", host::class_name_of(error)}});
  }
  co_return std::nullopt;
}

}  // namespace

WebRetrieverAdapter::WebRetrieverAdapter(std::shared_ptr<web::BaseScraper> backend,
                                         std::string source_id)
    : backend_(host::not_null(std::move(backend), "backend")), source_id_(std::move(source_id)) {}

async::Task<std::vector<CandidatePtr>> WebRetrieverAdapter::retrieve(ProviderPlan plan) {
  std::vector<CandidatePtr> candidates;
  if (is_blank(plan.query)) co_return candidates;
  const bool filtered = host::truthy(plan.filters);
  const std::optional<std::vector<Value>> hits =
      co_await search_hits(*backend_, std::move(plan.query), plan.top_k, filtered);
  if (!hits) co_return candidates;
  candidates.reserve(hits->size());
  for (const Value& hit : *hits) {
    const Value* score = host::find_key(hit, "score");
    candidates.push_back(candidate_of(hit, "snippet", "text",
                                      score == nullptr ? 0.0 : host::as_float(*score), source_id_));
  }
  co_return candidates;
}

ScrapingRetrieverAdapter::ScrapingRetrieverAdapter(std::shared_ptr<web::BaseScraper> backend,
                                                   std::string source_id,
                                                   std::shared_ptr<const web::UrlGuard> guard)
    : backend_(host::not_null(std::move(backend), "backend")),
      source_id_(std::move(source_id)),
      guard_(guard ? std::move(guard) : web::UrlGuard::strict()) {}

async::Task<std::vector<CandidatePtr>> ScrapingRetrieverAdapter::retrieve(ProviderPlan plan) {
  std::vector<CandidatePtr> candidates;
  if (is_blank(plan.query)) co_return candidates;
  // The address may come from a model's rewrite of the question: vetted before any back-end.
  guard_->validate(plan.query);
  const Value page = co_await backend_->scrape(std::move(plan.query));
  if (page.is_null() || page.empty()) co_return candidates;
  candidates.push_back(candidate_of(page, "text", "content", 1.0, source_id_));
  co_return candidates;
}

}  // namespace korvel::interfaces::rag::adapters
