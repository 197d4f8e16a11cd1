// The retrieval sources the library brings, in one include: the knowledge, memory, scraping and
// web search adapters, with the bridges of the knowledge and memory runtimes.
//
//   interfaces::rag::RetrievalRegistry registry;
//   registry.register_(std::make_shared<interfaces::rag::adapters::MemoryRetrieverAdapter>(
//       std::make_shared<interfaces::rag::adapters::MemoryRuntimeSearch>(memory_runtime)));
#pragma once

#include "korvel/interfaces/rag/adapters/knowledge.hpp"
#include "korvel/interfaces/rag/adapters/memory.hpp"
#include "korvel/interfaces/rag/adapters/web.hpp"
