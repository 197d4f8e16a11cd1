// A memory search service as a retrieval source of the RAG orchestration: one `search` per plan,
// each hit one candidate of source "memory".
//
// `MemoryRuntimeSearch` bridges the library's own memory runtime to the service contract, so a
// host can hand the adapter the container's `memory.runtime`. The adapter passes the plan's
// query and `top_k` (as the limit), and its tenant when there is one; it neither cuts, sorts nor
// de-duplicates what the service answers. A candidate's document id is the hit's key; its
// metadata holds "key", then the hit's own metadata, whose "key" wins.
//
//   auto service = std::make_shared<MemoryRuntimeSearch>(memory_runtime);
//   MemoryRetrieverAdapter memory(service);
//   auto found = co_await memory.retrieve({.provider_id = "memory", .query = "tea",
//                                          .top_k = 3, .tenant = "acme"});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/interfaces/rag/adapter.hpp"
#include "korvel/memory/runtime/runtime.hpp"

namespace korvel::interfaces::rag::adapters {

// One item a memory search found.
struct MemoryHit {
  std::string key{};  // the stored item's id
  std::string content{};
  double score = 0.0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(MemoryHit, (), (key, content, score, metadata))
KORVEL_RECORD_EQUALITY(MemoryHit)

class MemorySearchService {
 public:
  virtual ~MemorySearchService() = default;
  // At most `limit` hits for `query`, in the service's order, from `tenant`'s namespace (absent:
  // the default one).
  virtual async::Task<std::vector<MemoryHit>> search(std::string query, std::int64_t limit,
                                                     std::optional<std::string> tenant) = 0;
};

// A memory runtime's relevance search in the tenant's namespace (absent: the memory's default
// tenant): the hits are the records of the answered page, scored by their retrieval score.
// RuntimeError "Memory search failed: <error>" for a failed search.
class MemoryRuntimeSearch : public MemorySearchService {
 public:
  // TypeError "runtime must not be null".
  explicit MemoryRuntimeSearch(std::shared_ptr<memory::MemoryRuntime> runtime);

  async::Task<std::vector<MemoryHit>> search(std::string query, std::int64_t limit,
                                             std::optional<std::string> tenant) override;

 private:
  std::shared_ptr<memory::MemoryRuntime> runtime_;
};

class MemoryRetrieverAdapter : public RetrievalProvider {
 public:
  // TypeError "memory_service must not be null".
  explicit MemoryRetrieverAdapter(std::shared_ptr<MemorySearchService> memory_service);

  std::string provider_id() const override { return "memory"; }

  // Reads the plan's query, top_k and tenant; the service's errors and a non-map hit metadata
  // (TypeError) reach the caller.
  async::Task<std::vector<CandidatePtr>> retrieve(
      runtime::planning::retrieval::ProviderPlan plan) override;

 private:
  std::shared_ptr<MemorySearchService> memory_service_;
};

}  // namespace korvel::interfaces::rag::adapters
