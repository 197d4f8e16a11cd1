// The knowledge area's contracts, tenancy rules, registries, policies, stores, retrievers,
// fusion, reranking, selection, policy-driven retrieval, the fallback chain, query and retrieval
// planning, citations, packaging, the agent's context and sessions, cache, event and metric
// integration, observability and the entity graph in one include. The loaders, processing and
// search pipeline packages build on this one and keep their own headers.
//
//   #include "korvel/runtime/knowledge/knowledge.hpp"
//   namespace knowledge = korvel::runtime::knowledge;
//   knowledge::StorageRegistry storage;
//   storage.register_("metadata", std::make_shared<knowledge::InMemoryMetadataStore>());
//   storage.register_("content", std::make_shared<knowledge::InMemoryContentStore>());
//   storage.register_("vector", std::make_shared<knowledge::InMemoryVectorStore>());
//   storage.register_("binary", std::make_shared<knowledge::InMemoryBinaryStore>());
#pragma once

#include "korvel/runtime/knowledge/bm25_index.hpp"            // IWYU pragma: export
#include "korvel/runtime/knowledge/cache.hpp"                 // IWYU pragma: export
#include "korvel/runtime/knowledge/citation.hpp"              // IWYU pragma: export
#include "korvel/runtime/knowledge/context/context.hpp"       // IWYU pragma: export
#include "korvel/runtime/knowledge/context/session.hpp"       // IWYU pragma: export
#include "korvel/runtime/knowledge/contracts/contracts.hpp"   // IWYU pragma: export
#include "korvel/runtime/knowledge/errors.hpp"                // IWYU pragma: export
#include "korvel/runtime/knowledge/fallback.hpp"              // IWYU pragma: export
#include "korvel/runtime/knowledge/filters.hpp"               // IWYU pragma: export
#include "korvel/runtime/knowledge/fusion.hpp"                // IWYU pragma: export
#include "korvel/runtime/knowledge/graph_extraction.hpp"      // IWYU pragma: export
#include "korvel/runtime/knowledge/graph_retrieval.hpp"       // IWYU pragma: export
#include "korvel/runtime/knowledge/graph_store.hpp"           // IWYU pragma: export
#include "korvel/runtime/knowledge/integration/cache.hpp"     // IWYU pragma: export
#include "korvel/runtime/knowledge/integration/events.hpp"    // IWYU pragma: export
#include "korvel/runtime/knowledge/integration/metrics.hpp"   // IWYU pragma: export
#include "korvel/runtime/knowledge/interfaces.hpp"            // IWYU pragma: export
#include "korvel/runtime/knowledge/interfaces_extension.hpp"  // IWYU pragma: export
#include "korvel/runtime/knowledge/lifecycle.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/multi_query.hpp"           // IWYU pragma: export
#include "korvel/runtime/knowledge/observability.hpp"         // IWYU pragma: export
#include "korvel/runtime/knowledge/packaging.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/parent_document.hpp"       // IWYU pragma: export
#include "korvel/runtime/knowledge/planning/planning.hpp"     // IWYU pragma: export
#include "korvel/runtime/knowledge/planning/retrieval.hpp"    // IWYU pragma: export
#include "korvel/runtime/knowledge/planning/rules.hpp"        // IWYU pragma: export
#include "korvel/runtime/knowledge/policies/policies.hpp"     // IWYU pragma: export
#include "korvel/runtime/knowledge/registries.hpp"            // IWYU pragma: export
#include "korvel/runtime/knowledge/reranking.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/retrieval.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/retrieval_strategy.hpp"    // IWYU pragma: export
#include "korvel/runtime/knowledge/selection.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/storage.hpp"               // IWYU pragma: export
#include "korvel/runtime/knowledge/storage_impl.hpp"          // IWYU pragma: export
#include "korvel/runtime/knowledge/tenancy.hpp"               // IWYU pragma: export
