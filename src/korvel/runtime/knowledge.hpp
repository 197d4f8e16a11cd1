// The knowledge area's public names in one include and one namespace: the facade
// `KnowledgeRuntime` and the contracts, errors, interfaces, stores, retrievers, rerankers and
// pipelines behind it, each the very type its own header defines.
//
// Two names are taken by the chunker and embedder interfaces of `interfaces_extension.hpp`:
// `ChunkStrategy` here is the abstract chunker (the enumeration of chunking strategies stays
// `contracts::ChunkStrategy`), and `EmbeddingProvider` the knowledge embedder interface (the
// runtime's embedder is `korvel::embedding::EmbeddingProvider`). `Reranker`, `RetrievalCandidate`,
// `PipelineResult` and the pipelines are the knowledge ones, not the RAG or memory namesakes.
//
//   #include "korvel/runtime/knowledge.hpp"
//   namespace kn = korvel::runtime::knowledge;
//   auto storage = std::make_shared<kn::StorageRegistry>();
//   storage->register_("content", std::make_shared<kn::InMemoryContentStore>());
//   kn::KnowledgeRuntime runtime({.storage_registry = storage});
//   kn::KnowledgeRetrievalRequest request{.query = "tea"};
//   kn::PipelineResult failed = kn::PipelineResult::fail("no such source");
#pragma once

#include "korvel/runtime/knowledge/citation.hpp"              // IWYU pragma: export
#include "korvel/runtime/knowledge/contracts/models.hpp"      // IWYU pragma: export
#include "korvel/runtime/knowledge/enrichment.hpp"            // IWYU pragma: export
#include "korvel/runtime/knowledge/errors.hpp"                // IWYU pragma: export
#include "korvel/runtime/knowledge/fusion.hpp"                // IWYU pragma: export
#include "korvel/runtime/knowledge/interfaces.hpp"            // IWYU pragma: export
#include "korvel/runtime/knowledge/interfaces_extension.hpp"  // IWYU pragma: export
#include "korvel/runtime/knowledge/lifecycle.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/observability.hpp"         // IWYU pragma: export
#include "korvel/runtime/knowledge/packaging.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/pipeline/delete.hpp"       // IWYU pragma: export
#include "korvel/runtime/knowledge/pipeline/ingest.hpp"       // IWYU pragma: export
#include "korvel/runtime/knowledge/pipeline/registry.hpp"     // IWYU pragma: export
#include "korvel/runtime/knowledge/pipeline/reindex.hpp"      // IWYU pragma: export
#include "korvel/runtime/knowledge/pipeline/search.hpp"       // IWYU pragma: export
#include "korvel/runtime/knowledge/pipeline/update.hpp"       // IWYU pragma: export
#include "korvel/runtime/knowledge/registries.hpp"            // IWYU pragma: export
#include "korvel/runtime/knowledge/reranking.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/retrieval.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/runtime/runtime.hpp"       // IWYU pragma: export
#include "korvel/runtime/knowledge/selection.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/storage.hpp"               // IWYU pragma: export
#include "korvel/runtime/knowledge/storage_impl.hpp"          // IWYU pragma: export

namespace korvel::runtime::knowledge {

using contracts::Citation;
using contracts::CitationFormat;
using contracts::KnowledgeChunk;
using contracts::KnowledgeRetrievalRequest;
using contracts::KnowledgeRetrievalResult;
using contracts::KnowledgeSource;
using contracts::KnowledgeStats;
using contracts::KnowledgeType;
using contracts::RetrievalCandidate;
using contracts::RetrievalStrategyType;

using pipeline::DeletePipeline;
using pipeline::KnowledgeDeleteRequest;
using pipeline::KnowledgeDeleteResult;

using pipeline::IngestPipeline;
using pipeline::KnowledgeIngestRequest;
using pipeline::KnowledgeIngestResult;

using pipeline::KnowledgeReindexRequest;
using pipeline::KnowledgeReindexResult;
using pipeline::ReindexPipeline;

using pipeline::KnowledgeOperation;
using pipeline::KnowledgePipeline;
using pipeline::KnowledgePipelineRegistry;
using pipeline::PipelineResult;

using pipeline::KnowledgeSearchRequest;
using pipeline::KnowledgeSearchResult;
using pipeline::SearchPipeline;

using pipeline::KnowledgeUpdateRequest;
using pipeline::KnowledgeUpdateResult;
using pipeline::UpdatePipeline;

}  // namespace korvel::runtime::knowledge
