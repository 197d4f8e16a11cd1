// The knowledge area's contracts, tenancy rules, registries, policies, stores, retrievers,
// fusion, reranking, selection, policy-driven retrieval and the entity graph in one include.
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
#include "korvel/runtime/knowledge/contracts/contracts.hpp"   // IWYU pragma: export
#include "korvel/runtime/knowledge/errors.hpp"                // IWYU pragma: export
#include "korvel/runtime/knowledge/filters.hpp"               // IWYU pragma: export
#include "korvel/runtime/knowledge/fusion.hpp"                // IWYU pragma: export
#include "korvel/runtime/knowledge/graph_extraction.hpp"      // IWYU pragma: export
#include "korvel/runtime/knowledge/graph_retrieval.hpp"       // IWYU pragma: export
#include "korvel/runtime/knowledge/graph_store.hpp"           // IWYU pragma: export
#include "korvel/runtime/knowledge/interfaces.hpp"            // IWYU pragma: export
#include "korvel/runtime/knowledge/interfaces_extension.hpp"  // IWYU pragma: export
#include "korvel/runtime/knowledge/lifecycle.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/multi_query.hpp"           // IWYU pragma: export
#include "korvel/runtime/knowledge/parent_document.hpp"       // IWYU pragma: export
#include "korvel/runtime/knowledge/policies/policies.hpp"     // IWYU pragma: export
#include "korvel/runtime/knowledge/registries.hpp"            // IWYU pragma: export
#include "korvel/runtime/knowledge/reranking.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/retrieval.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/retrieval_strategy.hpp"    // IWYU pragma: export
#include "korvel/runtime/knowledge/selection.hpp"             // IWYU pragma: export
#include "korvel/runtime/knowledge/storage.hpp"               // IWYU pragma: export
#include "korvel/runtime/knowledge/storage_impl.hpp"          // IWYU pragma: export
#include "korvel/runtime/knowledge/tenancy.hpp"               // IWYU pragma: export
