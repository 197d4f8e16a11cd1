// The store pipeline: writes one new memory record after checking and enriching it.
//
// In order: the record is marked "created", masked for personal data, checked against the quota
// (before validation: a full tenant refuses even an invalid record), validated, matched with the
// caller's tenant, checked for the caller's right to replace a stored record of the same id (a
// refused replacement is neither scored nor embedded), scored, passed through the trust gate and
// embedded; the older live records of its tenant that it contradicts are found; then, under the
// record's lock in the shared `RecordLocks` table (the lock every read-change-write of a memory
// record takes), the right to replace is checked again on the record stored then (another writer
// may have stored one meanwhile) and the new record is written; the lock released, those older
// records are archived (only those the caller may archive; each read again under its lock in the
// shared `RecordLocks` table and archived as stored then: left out when no longer stored, and one
// deleted meanwhile stays deleted with its lifecycle; an archive failure is logged and the store
// stays a success), and finally its relationships enter the memory graph (a graph failure is
// logged: the write has happened). The request's record object is changed in place and answered as
// the result's data, with its "version" as the one extra. No step sets `version`, `created_at` or
// `updated_at`.
//
// A request without a context is the trusted in-process form: no tenant match and no permission
// check; the record is written into its own tenant.
//
//   StorePipeline store(writes, std::make_shared<IntelligenceEngine>(),
//                       {.read_repo = reads, .contradiction_detection = true,
//                        .embedder = embedder, .record_locks = locks});
//   PipelineResult result = co_await store.execute(StoreRequest{.record = record});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "korvel/embedding/base.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/graph.hpp"
#include "korvel/memory/intelligence.hpp"
#include "korvel/memory/pii.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/quota.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/tenant.hpp"

namespace korvel::memory::pipeline {

// The optional collaborators of the store pipeline; each absent one switches its step off.
struct StorePipelineOptions {
  std::shared_ptr<PIIDetector> pii{};
  std::shared_ptr<QuotaEnforcer> quota_enforcer{};
  std::shared_ptr<MemoryGraph> graph{};
  // The record limit of the quota scope built when a request brings none.
  std::optional<std::int64_t> default_max_records{};
  // Reads the record being replaced and the contradiction candidates.
  std::shared_ptr<MemoryReadRepository> read_repo{};
  // Takes effect only with a read repository.
  bool contradiction_detection = false;
  Value trust_thresholds = nullptr;  // "flag" / "quarantine"; null or empty: the gate is unarmed
  std::shared_ptr<embedding::EmbeddingProvider> embedder{};
  std::shared_ptr<MemoryAccessPolicy> access_policy{};  // absent: the default policy
  // Held from the replacement check to the write, and while a contradicted record is archived.
  // Of memory records (else ValueError); absent: a handle of its own, onto the same locks.
  std::shared_ptr<RecordLocks> record_locks{};
};

class StorePipeline : public MemoryPipeline {
 public:
  StorePipeline(std::shared_ptr<MemoryWriteRepository> write_repo,
                std::shared_ptr<RecordIntelligence> intelligence,
                StorePipelineOptions options = {});

  MemoryOperation name() const noexcept override { return MemoryOperation::STORE; }
  // Whether the trust thresholds arm the gate.
  bool trust_gate_armed() const;
  // Takes a StoreRequest; answers ok(record, {"version"}) or a failed result.
  async::Task<PipelineResult> execute(const PipelineRequest& request) override;

 private:
  async::Task<PipelineResult> store(const StoreRequest& request);
  async::Task<void> check_replacement(const MemoryRecord& record, const TenantContext& context);
  // The record limit the write itself must hold for `record` under `scope`, when one applies.
  std::optional<std::int64_t> quota_limit(const std::optional<MemoryScope>& scope,
                                          const MemoryRecord& record) const;
  void score(MemoryRecord& record) const;
  void apply_trust_gate(MemoryRecord& record) const;
  async::Task<void> embed(MemoryRecord& record);
  // An older record the new one supersedes, and the reason of the contradiction.
  struct Superseded {
    std::string id{};
    std::string reason{};
  };
  async::Task<std::vector<Superseded>> find_contradicted(MemoryRecord& record,
                                                         const StoreRequest& request);
  async::Task<void> archive_contradicted(std::vector<Superseded> superseded,
                                         const MemoryRecord& record);
  void add_to_graph(const MemoryRecord& record);

  std::shared_ptr<MemoryWriteRepository> write_repo_;
  std::shared_ptr<RecordIntelligence> intelligence_;
  StorePipelineOptions options_;
};

}  // namespace korvel::memory::pipeline
