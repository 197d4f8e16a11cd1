// Scripted collaborators of the retrieval tests: a repository that answers what it is told and
// counts what it is asked, and an embedder with a fixed answer.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/embedding/base.hpp"
#include "korvel/memory/strategy/base.hpp"

namespace korvel::memory::testing {

inline backend::RecordRef event(std::string id, std::string content, host::Timestamp created,
                                double importance = 0.0,
                                std::optional<std::vector<double>> embedding = std::nullopt,
                                MemoryType type = MemoryType::EVENT) {
  return std::make_shared<const MemoryRecord>(MemoryRecord{.id = std::move(id),
                                                           .content = std::move(content),
                                                           .memory_type = type,
                                                           .created_at = created,
                                                           .updated_at = created,
                                                           .importance_score = importance,
                                                           .embedding = std::move(embedding)});
}

inline host::Timestamp day(int month, int d) { return host::Timestamp::naive(2024, month, d); }

// `find` answers `found`; `search_semantic` answers `hits`; `find_candidates` is offered when
// `candidates` is set, each candidate hydrating its record in `found` by id and counting it.
class ScriptedRepository : public strategy::RetrievalRepository {
 public:
  std::vector<backend::RecordRef> found;
  std::optional<std::vector<backend::RecordRef>> hits;
  bool offer_candidates = false;

  int find_calls = 0;
  int search_calls = 0;
  int candidate_calls = 0;
  std::map<std::string, int> hydrated;
  std::vector<MemoryPolicy> policies;
  std::vector<MemoryPlan> plans;

  async::Task<std::vector<backend::RecordRef>> find(const MemoryPlan& plan,
                                                    const MemoryPolicy& policy) override {
    ++find_calls;
    plans.push_back(plan);
    policies.push_back(policy);
    co_return found;
  }
  async::Task<std::optional<std::vector<backend::RecordRef>>> search_semantic(
      std::vector<double>, const MemoryPlan&, const MemoryPolicy&) override {
    ++search_calls;
    co_return hits;
  }
  bool offers_find_candidates() const override { return offer_candidates; }
  async::Task<std::vector<ScoringCandidate>> find_candidates(const MemoryPlan&,
                                                             const MemoryPolicy&) override {
    ++candidate_calls;
    std::vector<ScoringCandidate> out;
    for (const auto& record : found) {
      out.push_back({.id = record->id,
                     .content = record->content,
                     .type = record->memory_type,
                     .created_at = record->created_at,
                     .importance_score = record->importance_score,
                     .hydrate = [this, record] {
                       ++hydrated[record->id];
                       return *record;
                     }});
    }
    co_return out;
  }
};

// Embeds every text as `vector`; with `needs_fit`, an unfitted corpus model that cannot embed.
class FixedEmbedder : public embedding::EmbeddingProvider {
 public:
  explicit FixedEmbedder(std::vector<double> vector, bool needs_fit = false)
      : vector_(std::move(vector)), needs_fit_(needs_fit) {}
  int calls = 0;

  async::Task<std::vector<double>> embed(std::string) override {
    ++calls;
    co_return vector_;
  }
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    co_return std::vector<std::vector<double>>(texts.size(), vector_);
  }
  std::int64_t dimensions() const override { return static_cast<std::int64_t>(vector_.size()); }
  bool needs_corpus_fit() const override { return needs_fit_; }
  bool is_fitted() const override { return !needs_fit_; }

 private:
  std::vector<double> vector_;
  bool needs_fit_;
};

inline std::vector<std::string> ids_of(const std::vector<RetrievalResult>& results) {
  std::vector<std::string> ids;
  for (const auto& r : results) ids.push_back(r.entry->id);
  return ids;
}

}  // namespace korvel::memory::testing
