// Scripted collaborators of the memory pipeline tests: an embedder, a scorer, a metrics sink,
// and a backend that records the options of the reads it forwards to a real backend.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/intelligence.hpp"
#include "korvel/observability/collector.hpp"
#include "support/scripted_embedder.hpp"

namespace korvel::memory::testing {

// The shared scripted embedder (answers `vector` for every text, counts its calls).
using test_support::ScriptedEmbedder;

// Fixed scores; `contradictions` answered as given, counting the calls.
class ScriptedIntelligence : public RecordIntelligence {
 public:
  double score_importance(const MemoryRecord&) const override { return importance; }
  double score_confidence(const MemoryRecord&) const override { return confidence; }
  double score_quality(const MemoryRecord&) const override { return quality; }
  MemoryClassification classify(const MemoryRecord&) const override { return {}; }
  std::vector<MemoryContradiction> detect_contradictions(
      const MemoryRecord&,
      std::span<const std::shared_ptr<const MemoryRecord>> existing) const override {
    ++detect_calls;
    seen_candidates = existing.size();
    return contradictions;
  }

  double importance = 0.5;
  double confidence = 0.5;
  double quality = 0.5;
  std::vector<MemoryContradiction> contradictions;
  mutable int detect_calls = 0;
  mutable std::size_t seen_candidates = 0;
};

// Keeps every exported batch; raises instead when `fail` is set.
class RecordingSink : public observability::MetricsSink {
 public:
  void export_metrics(const std::vector<observability::metrics::MetricPoint>& points) override {
    if (fail) throw RuntimeError("exporter offline");
    batches.push_back(points);
  }
  bool fail = false;
  std::vector<std::vector<observability::metrics::MetricPoint>> batches;
};

// Forwards to `inner`, with its capabilities, keeping the options of each query and search.
class RecordingBackend : public backend::MemoryBackend {
 public:
  explicit RecordingBackend(std::shared_ptr<backend::MemoryBackend> inner)
      : inner_(std::move(inner)) {}

  std::string_view class_name() const noexcept override { return "RecordingBackend"; }
  bool supports_vector_search() const noexcept override { return inner_->supports_vector_search(); }
  bool supports_ordered_query() const noexcept override { return inner_->supports_ordered_query(); }
  bool query_takes_user() const noexcept override { return inner_->query_takes_user(); }
  bool search_takes_user() const noexcept override { return inner_->search_takes_user(); }

  std::vector<backend::QueryOptions> queries;
  std::vector<backend::SearchOptions> searches;

 protected:
  async::Task<void> do_put(MemoryRecord record) override {
    co_await inner_->put(std::move(record));
  }
  async::Task<backend::RecordRef> do_get(std::string id, std::string tenant) override {
    co_return co_await inner_->get(std::move(id), std::move(tenant));
  }
  async::Task<std::vector<backend::RecordRef>> do_get_batch(std::vector<std::string> ids,
                                                            std::string tenant) override {
    co_return co_await inner_->get_batch(std::move(ids), std::move(tenant));
  }
  async::Task<bool> do_delete(std::string id, std::string tenant) override {
    co_return co_await inner_->delete_(std::move(id), std::move(tenant));
  }
  async::Task<std::vector<backend::RecordRef>> do_query(backend::QueryOptions options) override {
    queries.push_back(options);
    co_return co_await inner_->query(std::move(options));
  }
  async::Task<std::vector<ScoringCandidate>> do_query_candidates(
      backend::QueryOptions options) override {
    queries.push_back(options);
    co_return co_await inner_->query_candidates(std::move(options));
  }
  async::Task<std::int64_t> do_count(std::optional<std::string> tenant) override {
    if (tenant) co_return co_await inner_->count(*tenant);
    co_return co_await inner_->count_all_tenants();
  }
  async::Task<std::vector<backend::RecordRef>> do_entries(
      std::optional<std::string> tenant) override {
    if (tenant) co_return co_await inner_->entries(*tenant);
    co_return co_await inner_->entries_all_tenants();
  }
  async::Task<std::int64_t> do_delete_expired(std::optional<std::string> tenant) override {
    if (tenant) co_return co_await inner_->delete_expired(*tenant);
    co_return co_await inner_->delete_expired_all_tenants();
  }
  async::Task<std::int64_t> do_clear(std::optional<std::string> tenant) override {
    if (tenant) co_return co_await inner_->clear(*tenant);
    co_return co_await inner_->clear_all_tenants();
  }
  async::Task<std::vector<backend::RecordRef>> do_search(std::vector<double> embedding,
                                                         backend::SearchOptions options) override {
    searches.push_back(options);
    co_return co_await inner_->search(std::move(embedding), std::move(options));
  }

 private:
  std::shared_ptr<backend::MemoryBackend> inner_;
};

}  // namespace korvel::memory::testing
