// The knowledge runtime as a retrieval source of the RAG orchestration: one `rag_chunks` read per
// plan, each chunk one candidate of source "knowledge".
//
// The adapter reads through a `RagChunkEngine`; `KnowledgeRuntimeEngine` bridges the knowledge
// runtime to it. An engine declares whether its read honours a tenant and a budget (both by
// default). The adapter asks each once, the first time a plan carries that option, and keeps the
// answer: a budget the engine cannot take is dropped, while a tenant it cannot take fails the read
// with `TenantUnsupportedByEngineError` before the engine is called, since an unscoped answer
// would come from the wrong namespace and an empty one would look like no match.
//
// A candidate's document id is the chunk id; its metadata holds "chunk_id", then "document_id"
// (the chunk's source id), then the chunk's own metadata, whose entries of those names win.
//
//   auto engine = std::make_shared<KnowledgeRuntimeEngine>(knowledge_runtime);
//   KnowledgeRetrieverAdapter knowledge(engine);
//   auto found = co_await knowledge.retrieve({.provider_id = "knowledge", .query = "tea",
//                                             .tenant = "acme"});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/interfaces/rag/adapter.hpp"
#include "korvel/runtime/knowledge/runtime/runtime.hpp"

namespace korvel::interfaces::rag::adapters {

// A tenant-scoped read of an engine that cannot scope its reads. A kind of TypeError.
KORVEL_DECLARE_ERROR(TenantUnsupportedByEngineError, TypeError);

// What one `rag_chunks` read asks for.
struct RagChunkRequest {
  std::int64_t k = 5;
  std::optional<std::string> tenant{};   // set only for an engine that accepts a tenant
  std::optional<std::int64_t> budget{};  // set only for an engine that accepts a budget
};

// A knowledge engine the adapter reads chunks from.
class RagChunkEngine {
 public:
  virtual ~RagChunkEngine() = default;
  // At most `request.k` chunks for `query`, best first.
  virtual async::Task<std::vector<runtime::knowledge::RagChunk>> rag_chunks(
      std::string query, RagChunkRequest request) = 0;
  // Whether `rag_chunks` honours `request.tenant` and `request.budget`.
  virtual bool accepts_tenant() const { return true; }
  virtual bool accepts_budget() const { return true; }
};

// The knowledge runtime's `rag_chunks`, tenant and budget included.
class KnowledgeRuntimeEngine : public RagChunkEngine {
 public:
  // TypeError "runtime must not be null".
  explicit KnowledgeRuntimeEngine(std::shared_ptr<runtime::knowledge::KnowledgeRuntime> runtime);

  async::Task<std::vector<runtime::knowledge::RagChunk>> rag_chunks(
      std::string query, RagChunkRequest request) override;

 private:
  std::shared_ptr<runtime::knowledge::KnowledgeRuntime> runtime_;
};

class KnowledgeRetrieverAdapter : public RetrievalProvider {
 public:
  // TypeError "engine must not be null".
  explicit KnowledgeRetrieverAdapter(std::shared_ptr<RagChunkEngine> engine);

  std::string provider_id() const override { return "knowledge"; }

  // Reads the plan's query, top_k, tenant and budget; the engine's errors and a non-map chunk
  // metadata (TypeError) reach the caller.
  async::Task<std::vector<CandidatePtr>> retrieve(
      runtime::planning::retrieval::ProviderPlan plan) override;

 private:
  std::shared_ptr<RagChunkEngine> engine_;
  std::optional<bool> engine_accepts_tenant_;  // settled the first time a plan carries one
  std::optional<bool> engine_accepts_budget_;
};

}  // namespace korvel::interfaces::rag::adapters
