// The knowledge contracts in one include: the records and enumerations, the embedding contract
// with its registry, and the retriever contract with its registry.
//
//   #include "korvel/runtime/knowledge/contracts/contracts.hpp"
//   using namespace korvel::runtime::knowledge::contracts;
//   RetrievalRequest request{.query = "tea"};
//   request.top_k;   // 10
#pragma once

#include "korvel/runtime/knowledge/contracts/embedding.hpp"  // IWYU pragma: export
#include "korvel/runtime/knowledge/contracts/models.hpp"     // IWYU pragma: export
#include "korvel/runtime/knowledge/contracts/retrieval.hpp"  // IWYU pragma: export
