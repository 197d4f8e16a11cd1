#include "korvel/memory/pipeline/search.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <span>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/memory/pipeline/internal/record_steps.hpp"
#include "korvel/memory/pipeline/internal/search_filters.hpp"
#include "korvel/memory/strategy/keyword.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory::pipeline {
namespace {

using Hits = std::vector<RetrievalResult>;

constexpr std::size_t SEEDS = 3;  // leading hits whose graph neighbours may join

// The planner's context: the caller's context fields, then the query's entries the context
// does not already supply.
Value context_map(const SearchRequest& request) {
  Value map = request.context ? host::to_value(*request.context) : Value::object();
  const MemorySearchQuery& query = *request.query;
  auto add = [&map](const char* key, Value value) {
    if (!map.contains(key)) map[key] = std::move(value);
  };
  if (query.limit) add("top_k", *query.limit);
  if (query.min_score) add("min_score", *query.min_score);
  if (query.graph_depth) add("graph_depth", *query.graph_depth);
  if (query.memory_type) add("types", Value::array({to_string(*query.memory_type)}));
  if (query.created_after) add("after", query.created_after->isoformat());
  if (query.created_before) add("before", query.created_before->isoformat());
  return map;
}

bool is_live(const MemoryRecord& record) {
  return record.lifecycle != LifecycleState::QUARANTINED && !record.is_archived &&
         !record.is_deleted;
}

Hits attribute_filtered(Hits hits, const MemorySearchQuery& query) {
  if (query.verified_only) {
    hits = internal::narrow(std::move(hits), "verified_only", true,
                            [](const RetrievalResult& hit) { return hit.entry->is_confirmed; });
  }
  if (query.category && !query.category->empty()) {
    const std::string category = *query.category;
    hits = internal::narrow(
        std::move(hits), "category", category,
        [category](const RetrievalResult& hit) { return hit.entry->category == category; });
  }
  if (query.tags && !query.tags->empty()) {
    const std::set<std::string> wanted(query.tags->begin(), query.tags->end());
    hits = internal::narrow(std::move(hits), "tags", Value(*query.tags),
                            [&wanted](const RetrievalResult& hit) {
                              const auto& tags = hit.entry->tags;
                              return std::all_of(wanted.begin(), wanted.end(), [&](const auto& t) {
                                return std::find(tags.begin(), tags.end(), t) != tags.end();
                              });
                            });
  }
  const std::pair<const char*, std::pair<std::optional<double>, double MemoryRecord::*>> floors[] =
      {{"min_confidence", {query.min_confidence, &MemoryRecord::confidence_score}},
       {"min_importance", {query.min_importance, &MemoryRecord::importance_score}},
       {"min_quality", {query.min_quality, &MemoryRecord::quality_score}}};
  for (const auto& [name, floor_field] : floors) {
    const auto& [floor, field] = floor_field;
    if (floor)
      hits = internal::narrow(std::move(hits), name, *floor, internal::at_least(field, *floor));
  }
  if (query.exclude_inferred) {
    hits = internal::narrow(
        std::move(hits), "exclude_inferred", true,
        [](const RetrievalResult& hit) { return hit.entry->source_type != "inferred"; });
  }
  return hits;
}

// `values` as a JSON list, built in place.
Value number_list(std::span<const double> values) {
  Value list = Value::array();
  auto& items = list.get_ref<Value::array_t&>();
  items.reserve(values.size());
  for (const double value : values) items.emplace_back(value);
  return list;
}

// The score map of `hit`. A `Value` tree shares no part of itself, so each map holds its own copy
// of `feature_names` (built once per search); everything else is built straight into its place.
Value score_map(const RetrievalResult& hit, const FeatureMap& scored,
                const CandidateFeatures& candidates, const Value& feature_names) {
  Value map = Value::object();
  map.get_ref<Value::object_t&>().reserve(5);
  map.emplace("score", hit.score);
  map.emplace("embedding_cosine", hit.breakdown.embedding);
  map.emplace("keyword", hit.breakdown.keyword);
  Value features;
  if (const auto found = scored.find(hit.entry->id)) {
    features = number_list(*found);
  } else if (const auto assembled = internal::features_or_none(hit, candidates)) {
    features = number_list(*assembled);
  }
  if (!features.is_null()) {
    map.emplace("features", std::move(features));
    map.emplace("feature_names", Value(feature_names));
  }
  return map;
}

}  // namespace

async::Task<std::vector<backend::RecordRef>> ReadRepositoryAdapter::find(
    const MemoryPlan& plan, const MemoryPolicy& policy) {
  co_return co_await read_repo_.find(plan, policy);
}

async::Task<std::optional<std::vector<backend::RecordRef>>> ReadRepositoryAdapter::search_semantic(
    std::vector<double> embedding, const MemoryPlan& plan, const MemoryPolicy& policy) {
  co_return co_await read_repo_.search_semantic(std::move(embedding), plan, policy);
}

async::Task<std::vector<ScoringCandidate>> ReadRepositoryAdapter::find_candidates(
    const MemoryPlan& plan, const MemoryPolicy& policy) {
  co_return co_await read_repo_.find_candidates(plan, policy);
}

async::Task<std::unique_ptr<CandidateRows>> ReadRepositoryAdapter::find_candidate_rows(
    const MemoryPlan& plan, const MemoryPolicy& policy) {
  co_return co_await read_repo_.find_candidate_rows(plan, policy);
}

SearchPipeline::SearchPipeline(std::shared_ptr<MemoryReadRepository> read_repo,
                               SearchPipelineParts parts)
    : read_repo_(std::move(read_repo)), parts_(std::move(parts)) {
  if (!parts_.planner) parts_.planner = std::make_shared<MemoryRulePlanner>();
  if (!parts_.strategy) parts_.strategy = std::make_shared<strategy::KeywordStrategy>();
  if (!parts_.compressor) parts_.compressor = std::make_shared<ContextCompressor>();
  if (parts_.policy_store && !parts_.policy_store->supports_policy_persistence()) {
    parts_.policy_store.reset();
  }
}

async::Task<PipelineResult> SearchPipeline::execute(const PipelineRequest& request) {
  try {
    co_return co_await search(internal::request_of<SearchRequest>(request, name()));
  } catch (const std::exception& error) {
    co_return failure_of(error);
  }
}

async::Task<PipelineResult> SearchPipeline::search(const SearchRequest& request) {
  if (!request.query) throw ValueError("a search request needs a query");
  const MemorySearchQuery& query = *request.query;
  const std::string text = query.text.value_or("");
  MemoryPlan plan = co_await parts_.planner->plan(text, context_map(request));

  // The tenant is the caller's alone; a plan never names one that is read.
  if (!request.context) {
    throw ValueError("a search request needs a context: its tenant_id is the tenant searched");
  }
  const TenantContext& context = *request.context;
  if (parts_.policy_store) {
    std::optional<Value> weights =
        co_await parts_.policy_store->get_scoring_policy(context.tenant_id);
    if (weights && !weights->is_null() && !weights->empty()) {
      plan.metadata["scoring_policy"] = std::move(*weights);
    }
  }
  std::optional<std::string> scoped_user;
  if (context.scope_user && context.user_id) scoped_user = context.user_id;
  const MemoryPolicy policy = MemoryPolicy::for_tenant(context.tenant_id, scoped_user);
  if (!parts_.reranker) plan.rerank = false;

  ReadRepositoryAdapter repo(*read_repo_);
  Hits results = co_await parts_.strategy->retrieve(plan, policy, repo);
  if (parts_.graph && !results.empty()) {
    results = co_await expand_associative(std::move(results), plan, context.tenant_id);
  }
  if (parts_.reranker && plan.rerank) {
    results = co_await parts_.reranker->rerank(text, std::move(results));
  }
  if (plan.min_score) {
    const double threshold = *plan.min_score;
    const bool had_hits = !results.empty();
    double best = -INFINITY;
    for (const auto& hit : results) best = std::max(best, hit.score);
    std::erase_if(results,
                  [threshold](const RetrievalResult& hit) { return !(hit.score >= threshold); });
    if (had_hits && results.empty())
      internal::warn_min_score_emptied(plan.strategy, threshold, best);
  }
  std::erase_if(results, [](const RetrievalResult& hit) { return !is_live(*hit.entry); });
  results = attribute_filtered(std::move(results), query);

  Hits candidates = std::move(results);
  const CandidateFeatures assembled(candidates);  // the list's statistics, computed once
  FeatureMap scored;
  if (parts_.selector) {
    std::tie(results, scored) = parts_.selector->select_with_features(candidates, plan.top_k);
  } else {
    std::size_t keep = candidates.size();
    if (plan.top_k)
      keep = std::min(keep, static_cast<std::size_t>(std::max<std::int64_t>(*plan.top_k, 0)));
    // The statistics keep what they need of the list, so the list itself becomes the leading
    // hits: none of them moves.
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end());
    results = std::move(candidates);
  }
  results = co_await parts_.compressor->compress(std::move(results), plan.budget);

  SearchPage page{.items = {},
                  .cursor = std::nullopt,
                  .has_more = false,
                  .total = static_cast<std::int64_t>(results.size())};
  page.items.reserve(results.size());
  Value feature_names = Value::array();
  feature_names.get_ref<Value::array_t&>().reserve(FEATURE_NAMES.size());
  for (auto feature : FEATURE_NAMES) feature_names.push_back(std::string(feature));
  Value retrieval_scores = Value::array();
  retrieval_scores.get_ref<Value::array_t&>().reserve(results.size());
  for (auto& hit : results) {
    retrieval_scores.push_back(score_map(hit, scored, assembled, feature_names));
    page.items.push_back(*hit.entry);
  }
  const auto count = static_cast<std::int64_t>(results.size());
  co_return PipelineResult::ok(
      std::move(page),
      {{"results_count", count}, {"retrieval_scores", std::move(retrieval_scores)}});
}

async::Task<std::vector<RetrievalResult>> SearchPipeline::expand_associative(
    std::vector<RetrievalResult> results, const MemoryPlan& plan, std::string tenant) {
  TokenInterner seen;  // the hits' ids, then those of the hits joined
  seen.reserve(results.size() * 2);
  for (const auto& hit : results) seen.intern(hit.entry->id);
  std::vector<std::pair<std::string, double>> seeds;  // (id, score) of the leading hits
  for (std::size_t s = 0; s < std::min(results.size(), SEEDS); ++s) {
    seeds.emplace_back(results[s].entry->id, results[s].score);
  }
  Hits expanded = std::move(results);
  const std::int64_t depth = std::max<std::int64_t>(plan.graph_depth, 1);
  for (const auto& [seed_id, seed_score] : seeds) {
    const Value neighbors = co_await parts_.graph->traverse(seed_id, std::nullopt, depth, tenant);
    std::vector<std::string> order;
    std::map<std::string, std::int64_t> hop_by_id;
    for (const auto& neighbor : neighbors) {
      std::string id = neighbor.at("id").get<std::string>();
      if (seen.find(id) != TokenInterner::NONE) continue;
      const std::int64_t hop =
          neighbor.contains("depth") ? neighbor["depth"].get<std::int64_t>() : 1;
      if (hop_by_id.insert_or_assign(id, hop).second) order.push_back(std::move(id));
    }
    if (order.empty()) continue;
    auto records = co_await read_repo_->get_batch(order, tenant);
    for (const auto& record : records) {
      if (!record || record->is_archived || record->is_deleted || record->tenant != tenant)
        continue;
      auto hop = hop_by_id.find(record->id);
      if (hop == hop_by_id.end()) {
        throw KeyError(host::repr_string(record->id) + " was not asked of the batch read");
      }
      const std::size_t known = seen.size();
      if (seen.intern(record->id) < known) continue;
      const double score = seed_score * std::pow(0.5, static_cast<double>(hop->second));
      expanded.push_back(RetrievalResult{
          .entry = record,
          .score = score,
          .strategy = plan.strategy,
          .breakdown = ScoreBreakdown{.total = score},
          .metadata = {{"associative", true}, {"via", seed_id}, {"hop", hop->second}}});
    }
  }
  // Hits that already stand in score order stay where they are (what the stable sort would
  // leave); otherwise they are sorted through positions, so each (large) hit moves once.
  const auto higher = [](const RetrievalResult& a, const RetrievalResult& b) {
    return a.score > b.score;
  };
  if (std::is_sorted(expanded.begin(), expanded.end(), higher) &&
      std::none_of(expanded.begin(), expanded.end(),
                   [](const RetrievalResult& hit) { return std::isnan(hit.score); })) {
    co_return expanded;
  }
  std::vector<std::size_t> by_score(expanded.size());
  std::iota(by_score.begin(), by_score.end(), std::size_t{0});
  std::stable_sort(by_score.begin(), by_score.end(), [&expanded](std::size_t a, std::size_t b) {
    return expanded[a].score > expanded[b].score;
  });
  Hits sorted;
  sorted.reserve(expanded.size());
  for (std::size_t at : by_score) sorted.push_back(std::move(expanded[at]));
  co_return sorted;
}

}  // namespace korvel::memory::pipeline
