// The RAG side's rerankers in one include: the `Reranker` contract and the cross-encoder,
// keyword and reciprocal-rank rerankers.
//
//   interfaces::rag::KeywordReranker keyword;
//   interfaces::rag::RRFReranker by_rank(60);
//   interfaces::rag::CrossEncoderReranker reading;   // word overlap while no model is at hand
#pragma once

#include "korvel/interfaces/rag/reranker.hpp"
#include "korvel/interfaces/rag/rerankers/cross_encoder.hpp"
#include "korvel/interfaces/rag/rerankers/keyword.hpp"
#include "korvel/interfaces/rag/rerankers/rrf.hpp"
