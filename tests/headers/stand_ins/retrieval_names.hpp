// Names the memory retrieval headers' examples leave to the reader: the plan and policy of a
// request, the repository a strategy reads, an embedder and the results to rerank.
#pragma once

#include <memory>
#include <vector>

#include <korvel/embedding/base.hpp>
#include <korvel/memory/plan.hpp>
#include <korvel/memory/policy.hpp>
#include <korvel/memory/retrieval.hpp>
#include <korvel/memory/strategy/base.hpp>

inline korvel::memory::MemoryPlan plan;
inline korvel::memory::MemoryPolicy policy;
extern korvel::memory::strategy::RetrievalRepository& repository;
inline std::shared_ptr<korvel::embedding::EmbeddingProvider> embedder;
inline std::vector<korvel::memory::RetrievalResult> results;
