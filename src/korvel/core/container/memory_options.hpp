// The memory section's options: which keys the memory pipeline owns, how the rest reach a
// configured backend's constructor, and the report of keys that nothing reads.
//
// `config.memory.options` is one flat map shared by the pipeline builders and the backend. Keys of
// `MEMORY_PIPELINE_OPTIONS` are the pipeline's; a configured backend's constructor receives the
// keys its class names (pipeline keys included) and, when the class takes any option or names
// none, every other key. Live objects (LLM providers, a summarizer) cannot travel in the map: a
// host hands them over as `MemoryObjects`.
//
//   auto cls = korvel::core::try_resolve_backend_class("sqlite", &registry);    // never raises
//   Value kwargs = korvel::core::backend_options(options, cls);  // null: nothing for the backend
//   korvel::core::report_unread_options(options, *backend);      // warns once per key and process
//
// Messages carry option keys and class names only, never configured or live values (a DSN or an
// API key may be among them).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "korvel/host/value.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/backend/factory.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::providers {
class LLMProvider;
}  // namespace korvel::providers

namespace korvel::memory {
class MemoryRegistry;
namespace pipeline {
class ContentSummarizer;
}  // namespace pipeline
}  // namespace korvel::memory

namespace korvel::core {

// The option keys the memory pipeline owns, in ascending order.
extern const std::array<std::string_view, 20> MEMORY_PIPELINE_OPTIONS;
// The keys of the consolidation settings, in the order the consolidation builder reads them.
extern const std::array<std::string_view, 5> CONSOLIDATION_OPTION_KEYS;

// True for a key of `MEMORY_PIPELINE_OPTIONS`.
bool is_memory_pipeline_option(std::string_view key);

// The memory pipeline's collaborators that are objects, not data. A non-null value under one of
// these names in `config.memory.options` is refused with a TypeError naming the key.
struct MemoryObjects {
  std::shared_ptr<providers::LLMProvider> planner_provider{};   // needed by planner "llm"
  std::shared_ptr<providers::LLMProvider> reranker_provider{};  // needed by reranker "llm"
  // Writes the summaries of consolidation; absent: the extractive summarizer.
  std::shared_ptr<memory::pipeline::ContentSummarizer> summarizer{};
};

// The backend class `spec` names (a builtin, a registry name or a class path), or nullopt when it
// cannot be resolved for any reason; the backend factory reports the reason when it builds.
std::optional<memory::backend::BackendClass> try_resolve_backend_class(
    std::string_view spec, const memory::MemoryRegistry* registry);

// The options of `options` (a map, or null) for the constructor of `cls`, in their order: the
// keys `cls` names, then, when it takes any option or names none (or is unresolved), every key
// the pipeline does not own. Null when `options` is null or empty or nothing is left.
// MemoryOperationError "MEMORY_BACKEND_INVALID_OPTIONS" when a key is read by neither.
Value backend_options(const Value& options,
                      const std::optional<memory::backend::BackendClass>& cls);

// Warns (logger "korvel.core.container") about each key of `options` that neither the pipeline
// nor `backend`'s constructor reads, each key of its "trust_thresholds" map that the trust gate
// does not read (naming the threshold it resembles, if any), and each constructor option
// `backend` holds with another value; each key once per process. Never raises.
void report_unread_options(const Value& options, const memory::backend::MemoryBackend& backend);

// Warns once per process when `backend_options` (what a configured backend's constructor is
// given) holds the option the url of `spec` goes to, with another value than `url`: the option
// wins, so the url would be ignored without a word. Never raises; shows neither value.
void report_replaced_url(std::string_view spec, const std::optional<std::string>& url,
                         const Value& backend_options);

// Warns once per process and value about a `promotion_scope` that is neither 'session' nor
// 'category': consolidation then groups by category, which a near-miss such as 'Session' would
// not say.
void report_promotion_scope(const std::string& scope);

// The memory types named by the list `raw`, duplicates collapsed. TypeError when `raw` is not a
// list (a text is not read character by character); ValueError naming the first element that is
// no memory type's value.
std::set<memory::MemoryType> parse_promotable_types(const Value& raw);

}  // namespace korvel::core
