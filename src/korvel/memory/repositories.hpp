// The read and write doors between the memory pipelines and a storage backend.
//
// Repositories hold a shared backend and never close it; any number may share one. Every call
// works in one tenant: an absent tenant is the default tenant, never "any tenant". Plan-based
// reads take the tenant from the policy alone; a plan (which may come from a model) never
// chooses one. The read side turns a plan and a policy into a backend query, hands the user
// filter to the backend when it can take it (asked once, at construction) and filters here
// otherwise, uses vector search only when nothing but the tenant and a pushed-down user narrows
// the request, and cuts newest-first windows whether or not the backend orders its rows.
//
//   MemoryRepository repo(backend);
//   co_await repo.write.store(record);
//   auto record = co_await repo.read.get("m1", "acme");
//   auto hits = co_await repo.read.find(plan, MemoryPolicy::for_tenant("acme", "u1"));
//   auto window = co_await repo.read.find_ordered_window({.tenant = "acme", .fetch_limit = 20});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/timestamp.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/candidate.hpp"
#include "korvel/memory/candidate_rows.hpp"
#include "korvel/memory/plan.hpp"
#include "korvel/memory/policy.hpp"

namespace korvel::memory {

// Whether the plan or the policy narrows a read by something a vector search cannot apply: a user
// not pushed down to the search, a type subset, a time bound, allowed or excluded types, an age.
bool has_non_tenant_constraint(const MemoryPlan& plan, const MemoryPolicy& policy,
                               bool user_pushdown = false);

// The options of a newest-first window.
struct OrderedWindow {
  std::string tenant = std::string(backend::DEFAULT_TENANT);
  std::optional<std::int64_t> fetch_limit{};  // absent: no cut
  std::optional<host::Timestamp> before{};    // only records created strictly before it
  std::optional<std::string> user{};          // only this owner's records
};

class MemoryReadRepository {
 public:
  explicit MemoryReadRepository(std::shared_ptr<backend::MemoryBackend> backend);

  // The live record (tenant, id), or null.
  async::Task<backend::RecordRef> get(std::string id,
                                      std::string tenant = std::string(backend::DEFAULT_TENANT));
  // The live records of `tenant` among `ids`, in the backend's order.
  async::Task<std::vector<backend::RecordRef>> get_batch(
      std::vector<std::string> ids, std::string tenant = std::string(backend::DEFAULT_TENANT));
  // The number of live records of `tenant`.
  async::Task<std::int64_t> count(std::string tenant = std::string(backend::DEFAULT_TENANT));
  // Every live record of `tenant`: any type, no bound, no limit.
  async::Task<std::vector<backend::RecordRef>> find_all(
      std::string tenant = std::string(backend::DEFAULT_TENANT));
  // Every record `tenant` stores, expired ones included (which no other read shows).
  async::Task<std::vector<backend::RecordRef>> entries(
      std::string tenant = std::string(backend::DEFAULT_TENANT));

  // The live records of the policy's tenant of the plan's types and time bounds, of the policy's
  // user when it names one. No limit.
  async::Task<std::vector<backend::RecordRef>> find(MemoryPlan plan, MemoryPolicy policy);
  // The selection of `find` as scoring candidates (built by the backend when it can filter the
  // user itself or no user is asked for; wrapped around `find`'s records otherwise).
  async::Task<std::vector<ScoringCandidate>> find_candidates(MemoryPlan plan, MemoryPolicy policy);
  // The selection of `find` as one batch of scoring views over the rows the backend keeps (over
  // `find`'s records where the user filter needs whole records).
  async::Task<std::unique_ptr<CandidateRows>> find_candidate_rows(MemoryPlan plan,
                                                                  MemoryPolicy policy);
  // Whether the backend builds light candidates itself. Otherwise `find_candidates` only copies
  // `find`'s records into candidates, and a scorer does better to read the records.
  bool builds_candidates() const noexcept { return backend_builds_candidates_; }
  // The backend's vector search in the policy's tenant, or nullopt when vector search is not
  // available or `has_non_tenant_constraint` holds: the caller then reads by plan.
  async::Task<std::optional<std::vector<backend::RecordRef>>> search_semantic(
      std::vector<double> embedding, MemoryPlan plan, MemoryPolicy policy);
  // Records created strictly before `before` (every record without it), newest first by
  // (created_at, id), at most `fetch_limit` of them.
  async::Task<std::vector<backend::RecordRef>> find_ordered_window(OrderedWindow window);

 private:
  backend::QueryOptions plan_query(const MemoryPlan& plan, const MemoryPolicy& policy,
                                   bool push_down) const;

  std::shared_ptr<backend::MemoryBackend> backend_;
  bool backend_takes_user_;         // read once: the backend's queries honour `user`
  bool search_takes_user_;          // read once: the backend's searches honour `user`
  bool backend_builds_candidates_;  // read once: the backend has a candidate query of its own
};

class MemoryWriteRepository {
 public:
  explicit MemoryWriteRepository(std::shared_ptr<backend::MemoryBackend> backend)
      : backend_(std::move(backend)) {}

  // Stores `record` under its tenant and id, replacing what was there.
  async::Task<void> store(MemoryRecord record);
  // `store` while the record's tenant holds fewer than `max_records` live records, counted in
  // the same step as the write; MemoryQuotaError otherwise.
  async::Task<void> store_within_quota(MemoryRecord record, std::int64_t max_records);
  // Stores each record as `store` does, as one batch: all or none on a backend with transactions.
  async::Task<void> store_many(std::vector<MemoryRecord> records);
  // Whether `store_many` stores a batch all or none, whatever cuts it (the backend's
  // `put_many_lands_whole`).
  bool batch_lands_whole() const noexcept { return backend_->put_many_lands_whole(); }
  // The same write as `store`, named for changes to a stored record.
  async::Task<void> update(MemoryRecord record);
  // Removes (tenant, id); true when a record went. The tenant is required: a removal by id alone
  // could reach another tenant's record.
  async::Task<bool> delete_(std::string id, std::string tenant);

 private:
  std::shared_ptr<backend::MemoryBackend> backend_;
};

// A read and a write repository over one backend.
struct MemoryRepository {
  explicit MemoryRepository(std::shared_ptr<backend::MemoryBackend> backend)
      : write(backend), read(backend) {}

  MemoryWriteRepository write;
  MemoryReadRepository read;
};

}  // namespace korvel::memory
