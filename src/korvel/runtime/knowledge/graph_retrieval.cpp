#include "korvel/runtime/knowledge/graph_retrieval.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/knowledge/fusion.hpp"
#include "korvel/runtime/knowledge/internal/error_fields.hpp"
#include "korvel/runtime/knowledge/retrieval.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {

using contracts::RetrievalCandidate;

namespace {

constexpr const char* LOGGER = "korvel.runtime.knowledge.graph_retrieval";
constexpr std::int64_t RRF_K = 60;
constexpr host::JsonLoadOptions REPLY_LIMITS{.max_depth = 64, .max_bytes = std::size_t{1} << 20};

}  // namespace

GraphRetriever::GraphRetriever(std::shared_ptr<KnowledgeRetriever> base,
                               std::shared_ptr<GraphStore> store,
                               std::shared_ptr<providers::LLMProvider> provider,
                               ChunkLookup chunk_lookup, GraphRetrieverOptions options)
    : base_(std::move(base)),
      store_(std::move(store)),
      provider_(std::move(provider)),
      chunk_lookup_(std::move(chunk_lookup)),
      depth_(options.depth),
      name_(std::move(options.name)),
      num_query_entities_(options.num_query_entities) {
  internal::check_count(depth_, "depth");
  internal::check_count(num_query_entities_, "num_query_entities");
}

async::Task<std::vector<std::string>> GraphRetriever::query_entities(std::string query) {
  std::vector<std::string> names;
  std::optional<std::string> reply;
  try {
    reply = co_await provider_->complete(
        host::format_template(GRAPH_ENTITY_PROMPT, Value{{"query", query}}));
  } catch (const std::exception& error) {
    logging::get_named_logger(LOGGER)->warning("query entity extraction failed",
                                               internal::error_fields(error));
  }
  if (!reply) co_return names;
  Value document;
  try {
    document = host::json_loads(*reply, REPLY_LIMITS);
  } catch (const ValueError&) {
    co_return names;
  }
  if (!document.is_object()) co_return names;
  const Value* entities = host::find_key(document, "entities");
  if (entities == nullptr || !entities->is_array()) co_return names;
  for (const Value& item : *entities) {
    if (!item.is_object()) continue;
    const Value* name = host::find_key(item, "name");
    std::string text =
        name == nullptr
            ? ""
            : host::unicode::strip(name->is_string() ? name->get<std::string>() : name->dump());
    if (!text.empty()) names.push_back(std::move(text));
  }
  co_return names;
}

async::Task<std::vector<RetrievalCandidate>> GraphRetriever::graph_leg(
    std::string query, std::int64_t max_chunks, std::optional<std::string> tenant,
    std::vector<contracts::KnowledgeSource> sources, std::optional<Value> filters) {
  std::vector<RetrievalCandidate> found;
  std::vector<std::string> names = co_await query_entities(std::move(query));
  if (names.empty()) co_return found;
  if (static_cast<std::int64_t>(names.size()) > num_query_entities_) {
    names.resize(static_cast<std::size_t>(num_query_entities_));
  }
  const std::vector<std::string> seeds = co_await store_->resolve_entities(names, tenant);
  if (seeds.empty()) co_return found;
  Weights weighted;
  for (const std::string& seed : seeds) weighted.insert_or_assign(seed, 1.0);
  for (const std::string& seed : seeds) {
    for (const Neighbor& neighbor : co_await store_->neighbors(seed, depth_, tenant)) {
      double& weight = weighted[neighbor.id];
      weight = std::max(weight, neighbor.weight);
    }
  }
  const Weights scores = co_await store_->chunks_for_entities(weighted, tenant);
  std::vector<std::pair<std::string, double>> ranked(scores.begin(), scores.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.size() > static_cast<std::size_t>(max_chunks)) {
    ranked.resize(static_cast<std::size_t>(max_chunks));
  }
  const host::TextHashSet allowed = internal::source_ids(sources);
  for (const auto& [chunk_id, score] : ranked) {
    // Only the caller's namespace is searched: a chunk it lacks is not looked for elsewhere.
    std::optional<contracts::KnowledgeChunk> chunk = co_await chunk_lookup_(chunk_id, tenant);
    if (!chunk || !internal::admits(*chunk, allowed, filters)) continue;
    found.push_back(internal::make_candidate(contracts::share_chunk(std::move(*chunk)), score,
                                             sources, name_, "graph"));
  }
  co_return found;
}

async::Task<std::vector<RetrievalCandidate>> GraphRetriever::do_retrieve(
    std::string query, std::optional<std::vector<double>> embedding,
    std::vector<contracts::KnowledgeSource> sources, std::int64_t max_chunks,
    double similarity_threshold, std::optional<Value> filters, std::optional<std::string> tenant) {
  internal::check_count(max_chunks, "max_chunks");
  std::vector<RetrievalCandidate> base = co_await base_->retrieve(
      query, std::move(embedding), sources, max_chunks, similarity_threshold, filters, tenant);
  std::vector<RetrievalCandidate> graph;
  try {
    graph = co_await graph_leg(std::move(query), max_chunks, std::move(tenant), std::move(sources),
                               std::move(filters));
  } catch (const std::exception& error) {
    logging::get_named_logger(LOGGER)->warning("graph leg failed; using base only",
                                               internal::error_fields(error));
    graph.clear();
  }
  if (graph.empty()) co_return base;
  co_return internal::fuse_legs(std::move(base), std::move(graph), RRF_K, max_chunks,
                                /*merged_label=*/nullptr);
}

}  // namespace korvel::runtime::knowledge
