// The memory rerankers, in one include.
//
// The second stage of memory retrieval: `KeywordReranker` (query-term coverage),
// `EmbeddingReranker` (query embedding), `CrossEncoderReranker` (a local pair model, keyword
// fallback) and `LLMReranker` (a language model's judgement), all implementing `MemoryReranker`,
// and `RerankerFactory`, which picks one per plan strategy.
//
//   #include "korvel/memory/reranker.hpp"
//   auto reranker = korvel::memory::reranker::RerankerFactory::resolve(plan);
//   results = co_await reranker->rerank(plan.query, std::move(results));
#pragma once

#include "korvel/memory/reranker/base.hpp"
#include "korvel/memory/reranker/cross_encoder.hpp"
#include "korvel/memory/reranker/embedding.hpp"
#include "korvel/memory/reranker/factory.hpp"
#include "korvel/memory/reranker/keyword.hpp"
#include "korvel/memory/reranker/llm.hpp"
