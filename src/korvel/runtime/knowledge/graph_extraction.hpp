// Filling the knowledge graph from chunks: a language model names each chunk's entities and
// the relations between them as one JSON object, and the fragment is written into a graph
// store. A failed model call or an unreadable reply costs only that chunk's fragment (logged
// as a warning); errors of the store reach the caller.
//
//   GraphExtractor extractor(provider);
//   std::int64_t with_entities = co_await extractor.extract_and_store(chunks, graph, "acme");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"

namespace korvel::runtime::knowledge {

// What one chunk yields: surface names (trimmed, not normalised) in reply order.
struct GraphFragment {
  std::vector<std::pair<std::string, std::string>> entities{};  // (name, type)
  std::vector<std::tuple<std::string, std::string, std::string>>
      relations{};                                                 // (source, target, type)
  std::vector<std::pair<std::string, std::string>> memberships{};  // (name, chunk id)
  bool operator==(const GraphFragment&) const = default;
};

inline constexpr std::string_view GRAPH_EXTRACTION_PROMPT =
    "Extract named entities and their relations from the text. Return ONLY valid JSON: "
    "{{\"entities\":[{{\"name\":\"...\",\"type\":\"...\"}}],\"relations\":[{{\"source\":\"...\","
    "\"target\":\"...\",\"type\":\"...\"}}]}}. Use entity surface names exactly as they appear. "
    "No markdown, no prose.\n\nText:\n{text}";

// The fragment a model reply describes for the chunk `chunk_id`: the whole reply must be one
// JSON document (ValueError otherwise, also past the nesting or size limit); anything but an
// object, and items that are no objects or have blank names, give nothing. Names and types
// that are no text take their compact JSON text.
GraphFragment parse_graph_reply(std::string_view reply, const std::string& chunk_id);

class GraphExtractor {
 public:
  explicit GraphExtractor(std::shared_ptr<providers::LLMProvider> provider)
      : provider_(std::move(provider)) {}

  // Empty on a failed model call or a reply that is no JSON (each logged as a warning).
  async::Task<GraphFragment> extract_chunk(const contracts::KnowledgeChunk& chunk);
  // Entities, then memberships, then relations, one store call after another; a name without
  // a recorded id is upserted with the default type.
  async::Task<void> apply(const GraphFragment& fragment, GraphStore& store,
                          std::optional<std::string> tenant = std::nullopt);
  // The number of chunks whose fragment holds an entity.
  async::Task<std::int64_t> extract_and_store(const std::vector<contracts::KnowledgeChunk>& chunks,
                                              GraphStore& store,
                                              std::optional<std::string> tenant = std::nullopt);

 private:
  std::shared_ptr<providers::LLMProvider> provider_;
};

}  // namespace korvel::runtime::knowledge
