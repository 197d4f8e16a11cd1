// The pluggable parts of the memory pipeline, chosen from `config.memory.options`.
//
// Each resolver reads its own keys and builds the selected component, or refuses an unknown name
// or a missing prerequisite with a ValueError naming the option and the accepted values. Names
// are compared exactly. A key present with a null value is not the same as an absent key:
// `strategy` or `planner` set to null is an unknown name, `embedder` or `reranker` set to null
// means none. Objects (LLM providers, a summarizer) come from `MemoryObjects`, never the map.
//
//   Value options = {{"embedder", "tfidf"}, {"strategy", "hybrid"}};
//   auto embedder = korvel::core::resolve_memory_embedder(options);          // TFIDFEmbedding
//   auto strategy = korvel::core::resolve_memory_strategy(options, embedder);  // HybridStrategy
//   auto planner = korvel::core::resolve_memory_planner(options, {});         // MemoryRulePlanner
#pragma once

#include <memory>

#include "korvel/core/container/memory_options.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/pii.hpp"
#include "korvel/memory/planner.hpp"
#include "korvel/memory/reranker/base.hpp"
#include "korvel/memory/selection.hpp"
#include "korvel/memory/strategy/base.hpp"

namespace korvel::core {

// Raises what the resolvers below raise for an unknown component name, an object under a key
// of `MemoryObjects` or an unusable selection model, without building any component: the
// checks that depend only on `options`.
void check_memory_components(const Value& options);

// "embedder": "tfidf", "sentence_transformer" (model "embedding_model", default
// "all-MiniLM-L6-v2"), "openai" or "gemini" (key "embedding_api_key", default empty; model
// "embedding_model", default "text-embedding-3-small" / "text-embedding-004"). Absent or null:
// none. `options` may be null.
std::shared_ptr<embedding::EmbeddingProvider> resolve_memory_embedder(const Value& options);

// "strategy" (default "keyword"): "keyword", or "semantic", "hybrid", "rrf" over `embedder`,
// which those need.
std::shared_ptr<memory::strategy::MemoryStrategy> resolve_memory_strategy(
    const Value& options, std::shared_ptr<embedding::EmbeddingProvider> embedder);

// "reranker": "keyword", "cross_encoder" (model "cross_encoder_model"; without it the default
// model, with a warning that it reads English only), "embedding" over `embedder`, "llm" over
// `objects.reranker_provider`. Absent or null: none.
std::shared_ptr<memory::reranker::MemoryReranker> resolve_memory_reranker(
    const Value& options, std::shared_ptr<embedding::EmbeddingProvider> embedder,
    const MemoryObjects& objects);

// "selection_model": the path of a selection-model file (JSON); a value that tests false means
// no gate. OSError when the path names no readable regular file; the JSON
// reader's error for a file that is no JSON; ValueError for a model the gate cannot use.
std::shared_ptr<const memory::SelectionGate> resolve_memory_selector(const Value& options);

// "planner" (default "rule"): "rule", or "llm" over `objects.planner_provider`.
std::shared_ptr<memory::MemoryPlanner> resolve_memory_planner(const Value& options,
                                                              const MemoryObjects& objects);

// `objects.summarizer` (the map may not hold one).
std::shared_ptr<memory::pipeline::ContentSummarizer> resolve_memory_summarizer(
    const Value& options, const MemoryObjects& objects);

// A detector of every category when the flag "pii" is set; absent or null: none. ValueError
// naming the key for a value that is no flag (the text "false" is off).
std::shared_ptr<memory::PIIDetector> resolve_pii_detector(const Value& options);

}  // namespace korvel::core
