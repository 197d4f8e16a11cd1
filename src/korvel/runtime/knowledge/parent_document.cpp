#include "korvel/runtime/knowledge/parent_document.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {

using contracts::KnowledgeChunk;
using contracts::RetrievalCandidate;

std::vector<KnowledgeChunk> split_into_children(const std::vector<KnowledgeChunk>& parents,
                                                std::int64_t child_size, std::int64_t overlap,
                                                const std::string& parent_id_key) {
  if (child_size <= 0)
    throw ValueError(fmt::format("child_size must be positive, got {}", child_size));
  if (overlap < 0 || overlap >= child_size) {
    throw ValueError(fmt::format("overlap must be at least 0 and below child_size ({}), got {}",
                                 child_size, overlap));
  }
  const auto size = static_cast<std::size_t>(child_size);
  const auto step = static_cast<std::size_t>(child_size - overlap);
  std::vector<KnowledgeChunk> children;
  for (const KnowledgeChunk& parent : parents) {
    const std::u32string text = host::unicode::to_code_points(parent.content);
    std::int64_t number = 0;
    for (std::size_t start = 0; start < text.size(); start += step, ++number) {
      Value metadata = parent.metadata.is_object() ? parent.metadata : Value::object();
      metadata[parent_id_key] = parent.id;
      children.push_back(KnowledgeChunk{
          .id = fmt::format("{}:child:{}", parent.id, number),
          .content = host::unicode::from_code_points(std::u32string_view(text).substr(start, size)),
          .source_id = parent.source_id,
          .source_title = parent.source_title,
          .chunk_index = number,
          .score = 0.0,
          .metadata = std::move(metadata)});
    }
  }
  return children;
}

ParentDocumentRetriever::ParentDocumentRetriever(std::shared_ptr<KnowledgeRetriever> base,
                                                 ParentFetcher fetch_parent,
                                                 std::string parent_id_key, std::string name)
    : base_(std::move(base)),
      fetch_parent_(std::move(fetch_parent)),
      parent_id_key_(std::move(parent_id_key)),
      name_(std::move(name)) {}

async::Task<std::vector<RetrievalCandidate>> ParentDocumentRetriever::do_retrieve(
    std::string query, std::optional<std::vector<double>> embedding,
    std::vector<contracts::KnowledgeSource> sources, std::int64_t max_chunks,
    double similarity_threshold, std::optional<Value> filters, std::optional<std::string> tenant) {
  internal::check_count(max_chunks, "max_chunks");
  std::vector<RetrievalCandidate> children =
      co_await base_->retrieve(std::move(query), std::move(embedding), std::move(sources),
                               max_chunks, similarity_threshold, std::move(filters), tenant);
  std::vector<RetrievalCandidate> lifted;
  host::TextHashMap<std::size_t> placed;
  for (RetrievalCandidate& child : children) {
    const Value& metadata = child.chunk->metadata;
    const Value* parent_value =
        metadata.is_object() ? host::find_key(metadata, parent_id_key_) : nullptr;
    if (parent_value == nullptr || !host::truthy(*parent_value)) {
      lifted.push_back(std::move(child));
      continue;
    }
    const std::string parent_id =
        parent_value->is_string() ? parent_value->get<std::string>() : parent_value->dump();
    if (const auto at = placed.find(parent_id); at != placed.end()) {
      RetrievalCandidate& held = lifted[at->second];
      if (child.score > held.score) {
        held.score = child.score;
        contracts::edit_chunk(held, [&](KnowledgeChunk& chunk) { chunk.score = child.score; });
        held.breakdown = std::move(child.breakdown);
      }
      continue;
    }
    std::optional<KnowledgeChunk> parent = co_await fetch_parent_(parent_id, tenant);
    if (!parent) {
      lifted.push_back(std::move(child));
      continue;
    }
    parent->score = child.score;
    placed.emplace(parent_id, lifted.size());
    lifted.push_back(RetrievalCandidate{.chunk = contracts::share_chunk(std::move(*parent)),
                                        .score = child.score,
                                        .source = std::move(child.source),
                                        .strategy = name_,
                                        .breakdown = std::move(child.breakdown)});
  }
  internal::keep_first(lifted, max_chunks);
  co_return lifted;
}

}  // namespace korvel::runtime::knowledge
