// The RAG side's retrieval vocabulary in one include: the candidate record and the provider
// contract, the provider registry, and the rerankers. The adapters of the knowledge runtime,
// memory and the web are reached through `korvel/interfaces/rag/adapters/adapters.hpp`.
//
//   interfaces::rag::RetrievalRegistry registry;
//   std::shared_ptr<interfaces::rag::Reranker> reranker =
//       std::make_shared<interfaces::rag::RRFReranker>();
#pragma once

#include "korvel/interfaces/rag/adapter.hpp"
#include "korvel/interfaces/rag/registry.hpp"
#include "korvel/interfaces/rag/reranker.hpp"
#include "korvel/interfaces/rag/rerankers/rerankers.hpp"
