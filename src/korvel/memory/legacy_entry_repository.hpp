// The older repository that speaks in legacy `MemoryEntry`s over a storage backend.
//
// Kept for host code written against it; nothing in the library calls it. Entries travel as
// records (`MemoryEntry::to_record` and `from_record`), so any backend serves it. Every call works
// in one tenant, as the repositories do: an absent tenant is the default tenant, and plan-based
// reads take the tenant from the policy alone. A plan read filters the plan's types by the
// policy and takes the plan's time window, else the policy's age limit; vector search runs only
// when nothing but the tenant narrows the request. A store or delete of one entry holds the
// entry's lock in the loop's `RecordLocks` table, the one every read-change-write of a memory
// record takes: none of them writes back a state read before it. Backend errors reach the caller
// unchanged.
//
//   LegacyEntryRepository entries(backend);
//   co_await entries.store(MemoryEntry{.id = "e1", .content = "sky is blue", .tenant = "acme"});
//   std::optional<MemoryEntry> entry = co_await entries.get("e1", "acme");
//   auto facts = co_await entries.find(MemoryPlan{.types = {MemoryType::FACT}},
//                                      MemoryPolicy::for_tenant("acme"));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/entry.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/plan.hpp"
#include "korvel/memory/policy.hpp"
#include "korvel/memory/repositories.hpp"

namespace korvel::memory {

class LegacyEntryRepository {
 public:
  // Holds `backend` without owning it; never closes it.
  explicit LegacyEntryRepository(std::shared_ptr<backend::MemoryBackend> backend);

  // Stores the entry under its tenant and id, replacing what was there. ValueError when its
  // timestamp is not ISO-8601 text.
  async::Task<void> store(MemoryEntry entry);
  // The live entry (tenant, id), or nothing.
  async::Task<std::optional<MemoryEntry>> get(
      std::string id, std::string tenant = std::string(backend::DEFAULT_TENANT));
  // Removes (tenant, id); true when an entry went.
  async::Task<bool> delete_(std::string id,
                            std::string tenant = std::string(backend::DEFAULT_TENANT));
  // The live entries of the policy's tenant of the plan's types that the policy allows (none,
  // without asking the backend, when it allows none of them; any type when the plan lists none),
  // within the plan's time bounds and window (else the policy's `max_age` days). No limit.
  async::Task<std::vector<MemoryEntry>> find(MemoryPlan plan, MemoryPolicy policy);
  // The backend's vector hits in the policy's tenant (limit: the plan's non-zero `fetch_k`, else
  // its `top_k`; threshold: its `min_score`), or nothing when the backend has no vector search or
  // the plan or policy narrows by more than the tenant (a user included).
  async::Task<std::optional<std::vector<MemoryEntry>>> search_semantic(
      std::vector<double> embedding, MemoryPlan plan, MemoryPolicy policy);
  // Every live entry of `tenant` of `types` (any type when empty).
  async::Task<std::vector<MemoryEntry>> find_all(
      std::string tenant = std::string(backend::DEFAULT_TENANT),
      std::vector<MemoryType> types = {});
  // The number of live entries of `tenant`.
  async::Task<std::int64_t> count(std::string tenant = std::string(backend::DEFAULT_TENANT));
  // Removes every entry of `tenant`; how many went.
  async::Task<std::int64_t> clear(std::string tenant = std::string(backend::DEFAULT_TENANT));

 private:
  std::shared_ptr<backend::MemoryBackend> backend_;
  MemoryReadRepository reads_;
  pipeline::RecordLocks record_locks_{};
};

}  // namespace korvel::memory
