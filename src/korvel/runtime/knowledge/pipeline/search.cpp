#include "korvel/runtime/knowledge/pipeline/search.hpp"

#include <algorithm>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/foundation/cache/keys.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/saturating.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/citation.hpp"
#include "korvel/runtime/knowledge/errors.hpp"
#include "korvel/runtime/knowledge/fusion.hpp"
#include "korvel/runtime/knowledge/packaging.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge::pipeline {

using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;
using contracts::RetrievalCandidate;
using Candidates = std::vector<RetrievalCandidate>;

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("korvel.runtime.knowledge.pipeline.search");
  return logger;
}

// The setting `key` of a settings map (nullptr when absent or null, or when it is no map).
const Value* setting(const Value& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  const Value* value = find_key(map, key);
  return value && !value->is_null() ? value : nullptr;
}

Value optional_list(const std::optional<std::vector<std::string>>& list) {
  return list ? Value(*list) : Value(nullptr);
}

// Names of a record policy's default and fallback strategies, each once, texts only.
std::vector<std::string> object_policy_strategies(const Value& policy) {
  std::vector<std::string> names;
  auto add = [&](const Value& candidate) {
    if (!candidate.is_string()) return;
    auto name = candidate.get<std::string>();
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  };
  if (const Value* first = setting(policy, "default_strategy")) add(*first);
  if (const Value* fallbacks = setting(policy, "fallback_strategies");
      fallbacks && truthy(*fallbacks)) {
    if (!fallbacks->is_array()) throw TypeError("'fallback_strategies' must be a list");
    for (const Value& name : *fallbacks) add(name);
  }
  return names;
}

}  // namespace

SearchPipeline::SearchPipeline(SearchPipelineOptions options) : options_(std::move(options)) {
  auto& o = options_;
  if (!o.knowledge_registry) o.knowledge_registry = std::make_shared<KnowledgeRegistry>();
  if (!o.strategy_registry) o.strategy_registry = std::make_shared<RetrievalStrategyRegistry>();
  if (!o.reranker_registry) o.reranker_registry = std::make_shared<RerankerRegistry>();
  if (!o.source_selector) o.source_selector = std::make_shared<SourceSelector>();
  if (!o.chunk_selector) o.chunk_selector = std::make_shared<ChunkSelector>();
  if (!o.deduplicator) o.deduplicator = std::make_shared<ChunkDeduplicator>();
  if (!o.citation_generator) o.citation_generator = std::make_shared<CitationGeneratorImpl>();
  if (!o.packager) o.packager = std::make_shared<ContextPackagerImpl>();
  if (!o.retriever_registry)
    o.retriever_registry = std::make_shared<contracts::RetrieverRegistry>();
  if (!o.circuit_breaker_registry) {
    o.circuit_breaker_registry = std::make_shared<foundation::resilience::CircuitBreakerRegistry>();
  }
  if (!o.query_planner) o.query_planner = std::make_shared<planning::RuleKnowledgePlanner>();
  if (!o.retrieval_planner) {
    o.retrieval_planner = std::make_shared<planning::RuleBasedRetrievalPlanner>();
  }
  if (!o.context_builder) {
    o.context_builder =
        std::make_shared<context::DefaultKnowledgeContextBuilder>(std::any(o.citation_generator));
  }
  if (!o.session_manager) {
    o.session_manager = std::make_shared<context::InMemoryKnowledgeSessionManager>();
  }
  if (!o.citation_formatter) {
    o.citation_formatter = std::make_shared<policies::DefaultCitationFormatter>();
  }
  if (!o.cache_ttl) o.cache_ttl = 300.0;
  if (const auto* map = std::get_if<Value>(&o.retrieval_policy); map && map->is_object()) {
    policy_map_ = *map;
  } else if (const auto* record = std::get_if<policies::RetrievalPolicy>(&o.retrieval_policy)) {
    policy_map_ = host::to_value(*record);
    policy_is_record_ = true;
  }
}

async::Task<PipelineResult> SearchPipeline::execute(std::any request) {
  const auto* search_request = std::any_cast<KnowledgeSearchRequest>(&request);
  if (!search_request) throw TypeError("SearchPipeline expects a KnowledgeSearchRequest");
  co_return co_await search(*search_request);
}

std::string SearchPipeline::cache_key(const KnowledgeSearchRequest& request) {
  std::optional<std::vector<std::string>> sources = request.sources;
  if (sources) {
    std::sort(sources->begin(), sources->end());
    sources->erase(std::unique(sources->begin(), sources->end()), sources->end());
  }
  Value embedding_digest = nullptr;
  if (request.query_embedding) {
    embedding_digest = foundation::cache::CacheKeyGenerator::make_hash_key(
        host::json_dumps(Value(*request.query_embedding)));
  }
  // Everything but the sources, strategy and tenant (which the key builder takes itself) goes
  // into the identity text; sorted keys make equal requests give equal text.
  const Value identity{
      {"query", request.query},
      {"sources_given", request.sources.has_value()},
      {"filters", request.filters ? *request.filters : Value(nullptr)},
      {"max_chunks", request.max_chunks},
      {"budget", request.budget},
      {"similarity_threshold",
       request.similarity_threshold ? Value(*request.similarity_threshold) : Value(nullptr)},
      {"reranker", request.reranker ? Value(*request.reranker) : Value(nullptr)},
      {"include_citations", request.include_citations},
      {"citation_format", request.citation_format},
      {"query_embedding_sha256", embedding_digest},
      {"context", request.context ? *request.context : Value(nullptr)},
  };
  return KnowledgeCacheKeys::query_result(host::json_dumps(identity, {.sort_keys = true}), sources,
                                          request.strategy, request.tenant);
}

async::Task<PipelineResult> SearchPipeline::search(const KnowledgeSearchRequest& request) {
  const double start_ms = host::monotonic_ms();
  KnowledgeRetrievalRecord record;
  std::optional<CacheFiling> filing;
  if (options_.cache_provider) {
    filing.emplace(cache_key(request), *options_.cache_provider, resolve_tenant(request.tenant));
    foundation::cache::CachedValue cached;
    try {
      cached = co_await options_.cache_provider->get(filing->key);
    } catch (const std::exception& error) {
      // An unreachable cache is a miss, not a failed search.
      log().warning("search_cache_read_failed", {{"error", error.what()}});
    }
    if (cached) {
      const double latency_ms = host::monotonic_ms() - start_ms;
      if (options_.observability) {
        options_.observability->record_cache_hit();
        record.cache_hit = true;
        record.latency_ms = latency_ms;
        record.query = request.query;
        options_.observability->record_retrieval(std::move(record));
      }
      co_return PipelineResult::ok(*cached, {{"latency_ms", latency_ms}, {"cache_hit", true}});
    }
  }
  if (options_.observability) options_.observability->record_cache_miss();

  std::optional<std::string> failure;
  async::CancelMark mark;
  try {
    co_return co_await run_guarded(request, record, start_ms, filing ? &*filing : nullptr);
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (const async::CancelledError& cancelled) {
    if (mark.caller_cancelled()) throw;  // the caller's cancel: pass it on
    failure = cancelled.message();
  }
  const double latency_ms = host::monotonic_ms() - start_ms;
  if (options_.event_emitter) {
    co_await options_.event_emitter->emit("knowledge.retrieval.failed",
                                          Value{{"query", request.query},
                                                {"error", *failure},
                                                {"latency_ms", latency_ms},
                                                {"sources", optional_list(request.sources)}});
  }
  co_return PipelineResult::fail(*failure, {{"latency_ms", latency_ms}});
}

async::Task<void> SearchPipeline::file_result(const CacheFiling& filing, const Value& data) {
  // Read before a change whose invalidation has begun: it may hold what the change removed.
  if (filing.watch.invalidated()) co_return;
  try {
    co_await options_.cache_provider->set(filing.key, data, *options_.cache_ttl);
    // The invalidation began while the entry was on its way: its drop may have come first.
    if (filing.watch.invalidated()) co_await options_.cache_provider->delete_(filing.key);
  } catch (const std::exception& error) {
    log().warning("search_cache_write_failed", {{"error", error.what()}});
  }
}

async::Task<PipelineResult> SearchPipeline::run_guarded(const KnowledgeSearchRequest& request,
                                                        KnowledgeRetrievalRecord& record,
                                                        double start_ms,
                                                        const CacheFiling* filing) {
  if (unicode::strip(request.query).empty()) throw ValueError("Query must be non-empty");

  if (request.sources && !request.sources->empty() &&
      resolve_sources(request.sources, request.tenant).empty()) {
    const double latency_ms = host::monotonic_ms() - start_ms;
    const KnowledgeSearchResult empty{.query = request.query,
                                      .budget = request.budget,
                                      .strategy_used = request.strategy,
                                      .reranker_used = "none",
                                      .latency_ms = latency_ms};
    if (options_.observability) {
      record.query = request.query;
      record.strategy_used = request.strategy;
      record.reranker_used = "none";
      record.latency_ms = latency_ms;
      options_.observability->record_retrieval(std::move(record));
    }
    if (options_.event_emitter) {
      co_await options_.event_emitter->emit("knowledge.retrieval.completed",
                                            Value{{"query", request.query},
                                                  {"total_chunks", 0},
                                                  {"latency_ms", latency_ms},
                                                  {"strategy_used", request.strategy},
                                                  {"sources", optional_list(request.sources)}});
    }
    co_return PipelineResult::ok(host::to_value(empty), {{"latency_ms", latency_ms}});
  }

  const planning::KnowledgePlan knowledge_plan = co_await query_planning(request);
  const planning::RetrievalExecutionPlan retrieval_plan =
      co_await retrieval_planning(knowledge_plan);
  ResultsByStrategy all_candidates =
      co_await multi_retrieve(request, retrieval_plan, knowledge_plan);
  Candidates merged = merge_fusion(std::move(all_candidates), resolve_fusion());
  const std::optional<std::string> reranker = resolve_reranker(request);
  Candidates reranked = co_await rerank(request, std::move(merged), reranker);
  const std::string reranker_used = reranker && !reranker->empty() ? *reranker : "none";
  Candidates post_processed = co_await post_process(std::move(reranked));
  Candidates source_selected = source_selection(std::move(post_processed));
  const Candidates selected =
      ChunkSelector(request.max_chunks).select(options_.deduplicator->deduplicate(source_selected));

  std::vector<KnowledgeChunk> chunks;
  chunks.reserve(selected.size());
  for (const auto& candidate : selected) chunks.push_back(materialize_chunk(candidate));
  if (request.include_citations) {
    for (auto& chunk : chunks) {
      chunk.citation = options_.citation_generator->generate(chunk, request.citation_format);
    }
  }
  std::int64_t tokens_used = 0;
  std::optional<std::string> refused;
  try {
    std::tie(chunks, tokens_used) = options_.packager->package(std::move(chunks), request.budget);
  } catch (const ValueError& error) {
    refused = error.what();
  }
  // A budget the packager refuses fails bare: no latency, no event, no record, nothing cached.
  if (refused) co_return PipelineResult::fail(*refused);
  const double latency_ms = host::monotonic_ms() - start_ms;

  const std::vector<KnowledgeSource> sources = resolve_sources(request.sources, request.tenant);
  std::int64_t context_tokens = 0;
  for (const auto& chunk : chunks) context_tokens += estimate_text_tokens(chunk.content);
  const contracts::KnowledgeRetrievalResult for_context{
      .chunks = chunks,
      .total_chunks = static_cast<std::int64_t>(chunks.size()),
      .sources = sources,
      .query = request.query,
      .budget = request.budget,
      .tokens_used = context_tokens,
      .strategy_used = request.strategy,
      .reranker_used = reranker_used,
      .latency_ms = latency_ms};
  const context::KnowledgeContextOutput context_output = co_await options_.context_builder->build(
      for_context, request.citation_format, request.budget);

  const auto total = static_cast<std::int64_t>(chunks.size());
  const KnowledgeSearchResult result{.chunks = std::move(chunks),
                                     .total_chunks = total,
                                     .sources = resolve_sources(request.sources, request.tenant),
                                     .query = request.query,
                                     .budget = request.budget,
                                     .tokens_used = tokens_used,
                                     .strategy_used = request.strategy,
                                     .reranker_used = reranker_used,
                                     .latency_ms = latency_ms,
                                     .metadata = context_output.metadata};
  if (options_.observability) {
    record.query = request.query;
    record.strategy_used = request.strategy;
    record.reranker_used = reranker_used;
    record.chunks_returned = total;
    record.tokens_used = tokens_used;
    record.latency_ms = latency_ms;
    record.cache_hit = false;
    options_.observability->record_retrieval(std::move(record));
  }
  Value data = host::to_value(result);
  if (filing) co_await file_result(*filing, data);
  if (options_.event_emitter) {
    co_await options_.event_emitter->emit("knowledge.retrieval.completed",
                                          Value{{"query", request.query},
                                                {"total_chunks", total},
                                                {"latency_ms", latency_ms},
                                                {"strategy_used", request.strategy},
                                                {"sources", optional_list(request.sources)}});
  }
  co_return PipelineResult::ok(std::move(data), {{"latency_ms", latency_ms}});
}

async::Task<planning::KnowledgePlan> SearchPipeline::query_planning(
    const KnowledgeSearchRequest& request) {
  // A copy: the caller's map is never written.
  Value context = request.context && request.context->is_object() && !request.context->empty()
                      ? *request.context
                      : Value::object();
  if (!request.strategy.empty()) context["strategy"] = request.strategy;
  if (request.sources && !request.sources->empty()) context["sources"] = *request.sources;
  context["top_k"] = request.max_chunks;
  co_return co_await options_.query_planner->plan(request.query, std::move(context));
}

async::Task<planning::RetrievalExecutionPlan> SearchPipeline::retrieval_planning(
    planning::KnowledgePlan plan) {
  std::vector<std::string> available;
  for (const auto& strategy : options_.strategy_registry->all()) {
    available.push_back(strategy->name());
  }
  Value policy = policy_map_;
  if (policy_is_record_ && !find_key(policy, "strategies")) {
    const Value* multi = find_key(policy, "enable_multi_strategy");
    if (multi && truthy(*multi)) {
      std::vector<std::string> derived = object_policy_strategies(policy);
      if (derived.size() > 1) policy["strategies"] = derived;
    }
  }
  const bool explicit_strategies = find_key(policy, "strategies") != nullptr;
  planning::RetrievalExecutionPlan execution = co_await options_.retrieval_planner->plan(
      std::move(plan), std::move(available), std::move(policy));
  if (!execution.metadata.is_object()) execution.metadata = Value::object();
  if (!find_key(execution.metadata, "explicit_strategies")) {
    execution.metadata["explicit_strategies"] = explicit_strategies;
  }
  co_return execution;
}

async::Task<ResultsByStrategy> SearchPipeline::multi_retrieve(
    const KnowledgeSearchRequest& request, const planning::RetrievalExecutionPlan& plan,
    const planning::KnowledgePlan& knowledge_plan) {
  if (options_.fallback_chain) co_return co_await retrieve_with_fallback(request);
  if (options_.retrieval_strategy) co_return co_await retrieve_with_strategy(request, plan);
  co_return co_await retrieve_from_registry(request, plan, knowledge_plan);
}

async::Task<ResultsByStrategy> SearchPipeline::retrieve_with_fallback(
    const KnowledgeSearchRequest& request) {
  FallbackChainQuery query{.query = request.query,
                           .sources = resolve_sources(request.sources, request.tenant)};
  query.embedding = co_await resolve_query_embedding(request, {});
  query.max_chunks = host::saturating_multiply(request.max_chunks, 2);
  query.filters = request.filters;
  query.similarity_threshold = effective_similarity_threshold(request);
  query.tenant = request.tenant;
  std::optional<Candidates> found = co_await options_.fallback_chain->execute(std::move(query));
  ResultsByStrategy results;
  if (found) results.insert_or_assign("fallback", std::move(*found));
  co_return results;
}

async::Task<ResultsByStrategy> SearchPipeline::retrieve_with_strategy(
    const KnowledgeSearchRequest& request, const planning::RetrievalExecutionPlan& plan) {
  std::vector<std::string> source_ids;
  for (const auto& source : resolve_sources(request.sources, request.tenant)) {
    source_ids.push_back(source.id);
  }
  contracts::RetrievalResponse response = co_await options_.retrieval_strategy->retrieve(
      {.query = request.query,
       .sources = std::move(source_ids),
       .top_k = host::saturating_multiply(plan.max_chunks, 2)});
  ResultsByStrategy results;
  results.insert_or_assign(response.strategy_used, std::move(response.candidates));
  co_return results;
}

async::Task<ResultsByStrategy> SearchPipeline::retrieve_from_registry(
    const KnowledgeSearchRequest& request, const planning::RetrievalExecutionPlan& plan,
    const planning::KnowledgePlan& knowledge_plan) {
  const std::vector<KnowledgeSource> sources = resolve_sources(request.sources, request.tenant);
  const std::string rewritten =
      knowledge_plan.rewritten_query.empty() ? request.query : knowledge_plan.rewritten_query;
  const double threshold = effective_similarity_threshold(request);
  const std::int64_t max_chunks = host::saturating_multiply(request.max_chunks, 2);
  ResultsByStrategy results;
  const Value* flag = find_key(plan.metadata, "explicit_strategies");
  if (flag && truthy(*flag) && plan.strategies.size() > 1) {
    const std::optional<std::vector<double>> embedding =
        co_await resolve_query_embedding(request, rewritten);
    for (const auto& step : plan.strategies) {
      auto retriever = options_.strategy_registry->get(step.strategy);
      if (!retriever) throw KnowledgeStrategyNotFoundError(step.strategy);
      Candidates found = co_await retriever->retrieve(rewritten, embedding, sources, max_chunks,
                                                      threshold, request.filters, request.tenant);
      results.insert_or_assign(step.strategy, std::move(found));
    }
    co_return results;
  }
  const std::string query =
      unicode::strip(rewritten) == unicode::strip(request.query) ? request.query : rewritten;
  const std::optional<std::vector<double>> embedding =
      co_await resolve_query_embedding(request, query);
  auto retriever = options_.strategy_registry->get(request.strategy);
  if (!retriever) throw KnowledgeStrategyNotFoundError(request.strategy);
  Candidates found = co_await retriever->retrieve(query, embedding, sources, max_chunks, threshold,
                                                  request.filters, request.tenant);
  results.insert_or_assign(request.strategy, std::move(found));
  co_return results;
}

async::Task<std::optional<std::vector<double>>> SearchPipeline::resolve_query_embedding(
    const KnowledgeSearchRequest& request, std::string query) {
  if (request.query_embedding) co_return request.query_embedding;
  if (!options_.embedder) co_return std::nullopt;
  co_return co_await options_.embedder->embed(query.empty() ? request.query : std::move(query));
}

double SearchPipeline::effective_similarity_threshold(const KnowledgeSearchRequest& request) const {
  if (request.similarity_threshold) return *request.similarity_threshold;
  const Value* value = setting(policy_map_, "similarity_threshold");
  return value ? host::py_float(*value) : 0.5;
}

Value SearchPipeline::resolve_fusion() const {
  const Value* fusion = setting(policy_map_, "fusion");
  return fusion ? *fusion : Value(nullptr);
}

std::vector<RetrievalCandidate> SearchPipeline::merge_fusion(ResultsByStrategy results_by_strategy,
                                                             const Value& fusion) const {
  if (results_by_strategy.empty()) return {};
  const Value* strategy = setting(fusion, "strategy");
  if (results_by_strategy.size() > 1 && strategy && strategy->is_string()) {
    std::vector<Candidates> lists;
    std::int64_t total = 0;
    for (auto it = results_by_strategy.begin(); it != results_by_strategy.end(); ++it) {
      total += static_cast<std::int64_t>(it.value().size());
      lists.push_back(std::move(it.value()));
    }
    if (*strategy == "rrf") {
      const Value* rrf_k = setting(fusion, "rrf_k");
      const std::int64_t k = rrf_k && truthy(*rrf_k) ? host::py_int(*rrf_k) : 60;
      return RRFFusion(k).fuse(std::move(lists), k);
    }
    if (*strategy == "weighted") {
      const Value* weights_map = setting(fusion, "weights");
      std::vector<double> weights;
      for (const auto& name : results_by_strategy.keys()) {
        const Value* weight = weights_map ? setting(*weights_map, name) : nullptr;
        weights.push_back(weight ? host::py_float(*weight) : 1.0);
      }
      // Every fused candidate goes on: selection cuts later.
      return WeightedFusion(std::move(weights)).fuse(std::move(lists), total);
    }
    // Neither: put the lists back for the maximum-score merge.
    std::size_t i = 0;
    for (auto it = results_by_strategy.begin(); it != results_by_strategy.end(); ++it) {
      it.value() = std::move(lists[i++]);
    }
  }
  return merge_max(std::move(results_by_strategy));
}

std::vector<RetrievalCandidate> SearchPipeline::merge_max(
    ResultsByStrategy results_by_strategy) const {
  if (results_by_strategy.size() == 1) return std::move(results_by_strategy.begin().value());
  host::OrderedMap<std::string, RetrievalCandidate> seen;
  for (auto it = results_by_strategy.begin(); it != results_by_strategy.end(); ++it) {
    Candidates& candidates = it.value();
    std::vector<double> scores;
    scores.reserve(candidates.size());
    for (const auto& candidate : candidates) scores.push_back(candidate.score);
    const std::vector<double> normalized = score_normalizer_.normalize_min_max(scores);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      RetrievalCandidate& candidate = candidates[i];
      if (RetrievalCandidate* existing = seen.get(candidate.chunk->id)) {
        existing->score = std::max(existing->score, normalized[i]);
        for (const auto& [signal, value] : candidate.breakdown) {
          existing->breakdown.insert_or_assign(signal, value);
        }
        if (existing->breakdown.size() > 1) existing->strategy = "max";
      } else {
        candidate.score = normalized[i];
        std::string id = candidate.chunk->id;
        seen.insert_or_assign(std::move(id), std::move(candidate));
      }
    }
  }
  Candidates merged;
  merged.reserve(seen.size());
  for (auto it = seen.begin(); it != seen.end(); ++it) merged.push_back(std::move(it.value()));
  return merged;
}

std::optional<std::string> SearchPipeline::resolve_reranker(
    const KnowledgeSearchRequest& request) const {
  if (request.reranker) return request.reranker;
  const Value* config = setting(policy_map_, "rerank");
  if (!config) return std::string(DEFAULT_RERANKER);
  if (const Value* enabled = setting(*config, "enabled")) {
    if (!truthy(*enabled)) return std::nullopt;
  } else if (config->is_object() && find_key(*config, "enabled")) {
    return std::nullopt;  // a present null switches reranking off too
  }
  const Value* strategy = setting(*config, "strategy");
  if (strategy && truthy(*strategy)) return host::str_form(*strategy);
  return std::string(DEFAULT_RERANKER);
}

async::Task<Candidates> SearchPipeline::post_process(Candidates candidates) {
  if (!options_.post_processor) co_return candidates;
  std::vector<processing::Candidate> handed;
  handed.reserve(candidates.size());
  for (auto& candidate : candidates) handed.emplace_back(std::move(candidate));
  std::vector<processing::Candidate> processed =
      co_await options_.post_processor->process(std::move(handed));
  // A step that turns a candidate into a bare chunk or value has lost its score and strategy:
  // refused rather than guessed back.
  Candidates back;
  back.reserve(processed.size());
  for (auto& item : processed) {
    auto* candidate = std::get_if<RetrievalCandidate>(&item);
    if (!candidate) {
      throw TypeError(
          std::string("post-processing must return retrieval candidates, got ") +
          (std::holds_alternative<KnowledgeChunk>(item) ? "a knowledge chunk" : "a plain value"));
    }
    back.push_back(std::move(*candidate));
  }
  co_return back;
}

async::Task<std::vector<RetrievalCandidate>> SearchPipeline::rerank(
    const KnowledgeSearchRequest& request, std::vector<RetrievalCandidate> candidates,
    const std::optional<std::string>& reranker) {
  if (candidates.empty() || !reranker) co_return candidates;
  auto found = options_.reranker_registry->get(*reranker);
  if (!found) co_return candidates;
  co_return co_await found->rerank(request.query, std::move(candidates),
                                   host::saturating_multiply(request.max_chunks, 2));
}

std::optional<std::int64_t> SearchPipeline::effective_max_per_source() const {
  const Value* value = setting(policy_map_, "max_chunks_per_source");
  if (!value) return std::nullopt;
  return host::py_int(*value);
}

std::vector<RetrievalCandidate> SearchPipeline::source_selection(
    std::vector<RetrievalCandidate> candidates) const {
  if (const auto& executor = options_.source_executor) {
    Candidates kept = executor->filter_sources(candidates);
    executor->apply_weights(kept);
    return executor->sort_by_priority(kept);
  }
  return options_.source_selector->select(candidates, effective_max_per_source());
}

KnowledgeChunk SearchPipeline::materialize_chunk(const RetrievalCandidate& candidate) {
  KnowledgeChunk chunk = *candidate.chunk;
  chunk.score = candidate.score;
  if (!chunk.metadata.is_object()) chunk.metadata = Value::object();
  Value legs = Value::object();
  for (const auto& [signal, score] : candidate.breakdown) legs[signal] = score;
  chunk.metadata["retrieval"] = Value{
      {"score", candidate.score}, {"strategy", candidate.strategy}, {"legs", std::move(legs)}};
  return chunk;
}

std::vector<KnowledgeSource> SearchPipeline::resolve_sources(
    const std::optional<std::vector<std::string>>& source_ids,
    const std::optional<std::string>& tenant) const {
  if (!source_ids) return options_.knowledge_registry->list_sources(tenant);
  std::vector<KnowledgeSource> sources;
  for (const auto& id : *source_ids) {
    if (auto source = options_.knowledge_registry->get(id, tenant)) {
      sources.push_back(std::move(*source));
    }
  }
  return sources;
}

}  // namespace korvel::runtime::knowledge::pipeline
