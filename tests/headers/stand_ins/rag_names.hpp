// Names the RAG retrieval headers' examples leave to the reader: the candidates to rerank, an
// adapter to register, and the knowledge and memory runtimes a host built.
#pragma once

#include <memory>
#include <vector>

#include <korvel/infrastructure/web/duckduckgo.hpp>
#include <korvel/infrastructure/web/fetcher.hpp>
#include <korvel/interfaces/rag/adapter.hpp>
#include <korvel/interfaces/rag/registry.hpp>
#include <korvel/interfaces/rag/rerankers/keyword.hpp>
#include <korvel/memory/runtime/runtime.hpp>
#include <korvel/runtime/knowledge/runtime/runtime.hpp>

inline std::vector<korvel::interfaces::rag::CandidatePtr> candidates;
inline std::shared_ptr<korvel::interfaces::rag::RetrievalProvider> knowledge_adapter;
inline std::shared_ptr<korvel::runtime::knowledge::KnowledgeRuntime> knowledge_runtime;
inline std::shared_ptr<korvel::memory::MemoryRuntime> memory_runtime;
