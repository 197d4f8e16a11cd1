// The consolidation pipeline: the maintenance pass over one tenant's live records.
//
// A run chains three stages, each retiring records by archiving them (never deleting):
// near-duplicates of one memory type and one user (token Jaccard, or embedding cosine when
// configured) lose to the more important, then newer, record; ripe groups of promotable records
// (per user and session, or per user and category) fold into one summary record each; records
// whose importance, decayed as e^(-age / half_life_days) of their type, falls below the threshold
// are forgotten. Each archive re-reads the record under its lock, so a concurrent feedback on the
// same record is not lost. A group's members' archives and its summary are one batch write
// (put_many) in one landing (async/landing.hpp), the summary last: a caller that gives up
// meanwhile waits for it, within the landing's bound. Over a backend that writes a batch one record
// at a time, a cut leaves members archived into a summary that is not stored; the next run finishes
// that promotion before it groups anything, summarising those members with their group's records
// still live under the summary's id (never over a record stored under it, expired or not), and
// writes only what is missing. Over such a backend a summary removed since (by `delete_`, or by
// the expiry sweep once its time to live ran out) leaves the same state, and is written again,
// without a time to live. Over a backend that stores a batch whole (its
// `put_many_lands_whole`) no cut leaves that state, and members archived into a summary not stored
// are left as they are. Runs of one tenant on one loop take turns, from the load to the last
// archive, so no group is summarised twice. The answer reports the ids each stage archived
// ("promoted": per summary written, its members, oldest first) and how many records promotion held
// back for review; a failed run keeps that report, as far as it got, in its metadata. With a
// context the caller must be of the same tenant and hold "memory:consolidate" or "memory:admin";
// without one it is the host's own maintenance call.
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
#include <tuple>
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
  // (tenant, user, session or category): the records one summary folds.
  using GroupKey = std::tuple<std::string, std::string, std::optional<std::string>>;

  async::Task<PipelineResult> run(const ConsolidateRequest& request);
  async::Task<void> dedup(Run& run, const std::vector<MemoryRecord*>& records);
  double similarity(const Prepared& a, const Prepared& b) const;
  // Whether `record` may be promoted in a run over `tenant`; whether such a record is not held
  // back (awaiting review, or below the confidence asked for).
  bool eligible(const MemoryRecord& record, const std::string& tenant) const;
  bool candidate(const MemoryRecord& record) const;
  GroupKey group_key(const MemoryRecord& record) const;
  // Finishes each promotion a cut left without its summary: members archived into a summary the
  // tenant does not store (no record under that id, expired or not), all promotable and of one
  // group, are summarised under that id with the group's records in `remaining`, which leave it.
  // Run only over a backend whose batch write may keep a prefix.
  async::Task<void> finish(Run& run, const std::vector<backend::RecordRef>& loaded,
                           std::vector<MemoryRecord*>& remaining);
  async::Task<void> promote(Run& run, const std::vector<MemoryRecord*>& records);
  // The summary `id` of `group` (oldest first) of `key`.
  async::Task<MemoryRecord> summary_of(const std::vector<const MemoryRecord*>& group,
                                       const GroupKey& key, std::string id);
  // Archives the members of `summary` (its `derived_from`) into it and stores it, in one landing;
  // when `finishing` (the summary's id read from stored records), only where no record was stored
  // under that id since the run loaded.
  async::Task<void> land(Run& run, MemoryRecord summary, bool finishing);
  bool aging_ready(const std::vector<const MemoryRecord*>& group) const;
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
