// The consolidation pipeline: the maintenance pass over one tenant's live records.
//
// A run chains three stages, each retiring records by archiving them (never deleting):
// near-duplicates of one memory type and one user (token Jaccard, or embedding cosine when
// configured) lose to the more important, then newer, record; ripe groups of promotable records
// (per user and session, or per user and category) fold into one summary record each; records
// whose importance, decayed as e^(-age / half_life_days) of their type, falls below the threshold
// are forgotten. Each archive re-reads the record under its lock, so a concurrent feedback on the
// same record is not lost. A group's summary and its members' archives are one batch write
// (put_many) in one landing (async/landing.hpp): a caller that gives up meanwhile waits for it,
// within the landing's bound. The batch opens with the summary archived and marked pending and
// closes with it live, so over a backend that writes a batch one record at a time a cut leaves a
// pending summary, whose promotion the next run finishes before it groups anything. Runs of one
// tenant on one loop take turns, from the load to the last archive, so no group is summarised
// twice. The answer reports the ids each stage archived (a finished promotion's with "promoted")
// and how many records promotion held back for review; a failed run keeps that report, as far as it
// got, in its metadata. With a context the caller must be of the same tenant and hold
// "memory:consolidate" or "memory:admin"; without one it is the host's own maintenance call.
//
//   ConsolidationPipeline consolidate(reads, writes, {.config = {.dedup_threshold = 0.8}});
//   auto result = co_await consolidate.execute(ConsolidateRequest{.tenant = "acme"});
//   (*result.report())["deduplicated"];   // ids archived as duplicates, in archive order
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/memory/graph.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory::pipeline {

// The settings of consolidation, used unchanged (nothing is validated).
struct ConsolidationConfig {
  double dedup_threshold = 0.9;          // similarity at or above it makes a duplicate pair
  std::string dedup_metric = "jaccard";  // exactly "cosine" compares embeddings when both have one
  double forget_threshold = 0.05;        // decayed importance strictly below it is forgotten
  std::int64_t min_promotion_batch = 3;  // smaller groups ripen only by age
  std::optional<double> promotion_min_confidence{};  // when set, candidates need at least it
  std::string promotion_scope = "session";  // exactly "session": by session; else by category
  bool promote_sessionless = false;         // category scope: admit records without a session
  std::set<MemoryType> extra_promotable_types{};
  std::optional<double> promote_aging_after_seconds{};  // age at which a small group ripens
};

// Types whose records are never forgotten, and never promoted (with SUMMARY).
inline const std::set<MemoryType> NEVER_FORGET{MemoryType::PREFERENCE, MemoryType::SYSTEM,
                                               MemoryType::PROCEDURE};
inline const std::set<MemoryType> NEVER_PROMOTE{MemoryType::PREFERENCE, MemoryType::SYSTEM,
                                                MemoryType::PROCEDURE, MemoryType::SUMMARY};

// Writes the content of a summary record from its members' contents, oldest first.
class ContentSummarizer {
 public:
  virtual ~ContentSummarizer() = default;
  virtual async::Task<std::string> summarize(std::vector<std::string> contents) = 0;
};

struct ConsolidationPipelineParts {
  ConsolidationConfig config{};
  std::shared_ptr<ContentSummarizer> summarizer{};  // absent: the extractive summarizer
  std::shared_ptr<MemoryGraph> graph{};             // absent: summaries are not linked
  // Of memory records (else ValueError); absent: a handle of its own, onto the same locks.
  std::shared_ptr<RecordLocks> record_locks{};
};

class ConsolidationPipeline : public MemoryPipeline {
 public:
  ConsolidationPipeline(std::shared_ptr<MemoryReadRepository> read_repo,
                        std::shared_ptr<MemoryWriteRepository> write_repo,
                        ConsolidationPipelineParts parts = {});

  MemoryOperation name() const noexcept override { return MemoryOperation::CONSOLIDATE; }
  // Ok with {"deduplicated", "promoted", "forgotten", "skipped_needs_review"}; an empty tenant
  // fails with code "TENANT_REQUIRED" before any read.
  async::Task<PipelineResult> execute(const PipelineRequest& request) override;

  const ConsolidationConfig& config() const noexcept { return parts_.config; }

  // |tokens of a ∩ tokens of b| / |union|; 0.0 when either has no token.
  static double jaccard(std::string_view a, std::string_view b);

 private:
  struct Run;
  struct Prepared;

  async::Task<PipelineResult> run(const ConsolidateRequest& request);
  async::Task<void> dedup(Run& run, const std::vector<MemoryRecord*>& records);
  double similarity(const Prepared& a, const Prepared& b) const;
  async::Task<void> promote(Run& run, const std::vector<MemoryRecord*>& records);
  // Archives the members of `summary` (its `derived_from`) into it, in one landing.
  async::Task<void> land(Run& run, MemoryRecord summary);
  bool aging_ready(const std::vector<MemoryRecord*>& group) const;
  async::Task<void> forget(Run& run, const std::vector<MemoryRecord*>& records);
  // Marks `record` archived for `reason` and writes it back, re-read under its lock; a record
  // no longer stored is left out of storage.
  async::Task<void> archive(MemoryRecord& record, std::string reason,
                            std::optional<std::string> superseded_by = std::nullopt);

  std::shared_ptr<MemoryReadRepository> read_repo_;
  std::shared_ptr<MemoryWriteRepository> write_repo_;
  ConsolidationPipelineParts parts_;
  RecordLocks tenant_locks_{LockScope::MEMORY_CONSOLIDATION};
};

}  // namespace korvel::memory::pipeline
