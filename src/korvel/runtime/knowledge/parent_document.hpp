// Parent/child retrieval: small child chunks are indexed and matched, and answered with the
// larger parent each was cut from.
//
// `split_into_children` cuts parents into character windows (code points), each naming its
// parent under a metadata key. `ParentDocumentRetriever` lifts the child hits of a base
// retriever to their parents, fetched once per parent and call: one candidate per parent, at
// the place of its first child, with the score and breakdown of its best child. Hits without a
// parent, or whose parent is missing, pass through.
//
//   auto children = split_into_children(parents, 200, 20);   // ids "<parent>:child:<n>"
//   ParentDocumentRetriever lifted(retriever, fetch_parent);   // fetch_parent: a ParentFetcher
//   auto found = co_await lifted.retrieve("tea", std::nullopt, {}, 5, 0.0, std::nullopt, "acme");
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/interfaces.hpp"

namespace korvel::runtime::knowledge {

// The children of `parents`, parent by parent, windows of `child_size` code points starting
// every `child_size - overlap`. ValueError for `child_size` ≤ 0 or an `overlap` outside
// [0, child_size), so that every character falls into a child.
std::vector<contracts::KnowledgeChunk> split_into_children(
    const std::vector<contracts::KnowledgeChunk>& parents, std::int64_t child_size,
    std::int64_t overlap = 0, const std::string& parent_id_key = "parent_id");

// Loads a parent chunk by id within a tenant; absent when there is none.
using ParentFetcher = std::function<async::Task<std::optional<contracts::KnowledgeChunk>>(
    std::string parent_id, std::optional<std::string> tenant)>;

class ParentDocumentRetriever : public KnowledgeRetriever {
 public:
  ParentDocumentRetriever(std::shared_ptr<KnowledgeRetriever> base, ParentFetcher fetch_parent,
                          std::string parent_id_key = "parent_id",
                          std::string name = "parent_document");
  std::string name() const override { return name_; }

 protected:
  // The base is asked for `max_chunks` children; errors of the base or the fetcher propagate.
  async::Task<std::vector<contracts::RetrievalCandidate>> do_retrieve(
      std::string query, std::optional<std::vector<double>> embedding,
      std::vector<contracts::KnowledgeSource> sources, std::int64_t max_chunks,
      double similarity_threshold, std::optional<Value> filters,
      std::optional<std::string> tenant) override;

 private:
  std::shared_ptr<KnowledgeRetriever> base_;
  ParentFetcher fetch_parent_;
  std::string parent_id_key_;
  std::string name_;
};

}  // namespace korvel::runtime::knowledge
