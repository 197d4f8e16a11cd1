// The RAG layer in one include: everything between the retrieval sources and a grounded answer.
//
// `rag/orchestrator.hpp` holds `RAGOrchestrator` (planned or agentic retrieval, fusion,
// post-processing, prompt, one model call, the answer gate) and its `RAGResult`;
// `rag/streaming.hpp` holds `RAGStreamChunk`, one piece of a streamed answer. Beside them:
// `rag/agentic.hpp` (multi-query retrieval with corrective rounds), `rag/cache.hpp` (the
// per-tenant result cache) and `rag/errors.hpp` (`RAGError`). The building blocks are
// `rag/fusion.hpp`, `rag/post.hpp`, `rag/grounding.hpp` (the gate's policy, its report and the
// refusal marker), `rag/critic.hpp`, `rag/relevance.hpp`, `rag/rewrite.hpp`, `rag/expansion.hpp`
// and `rag/global_search.hpp`. `rag/pipeline.hpp` is the deprecated single-pass pipeline, in
// `rag::pipeline` so that its smaller `RAGResult` never meets the orchestrator's; only building
// one announces the deprecation.
//
// Retrieved passages, community reports and queries enter the judge, grading, rewriting and
// answer prompts verbatim: a passage can carry instructions to the model (prompt injection). That
// is inherent to retrieval-augmented generation; nothing here filters or escapes it, so treat the
// model's verdicts on untrusted sources as advice.
//
//   rag::GroundingPolicy policy{.faithfulness_threshold = 0.8, .max_regenerations = 1};
//   bool refused = rag::is_refusal("INSUFFICIENT_EVIDENCE: no figures", policy.refusal_marker);
//   rag::GroundingReport report{.grounded = true, .faithfulness = 0.9, .reason = "grounded"};
//   Value metadata = report.to_value();
#pragma once

#include "korvel/rag/agentic.hpp"
#include "korvel/rag/cache.hpp"
#include "korvel/rag/candidates.hpp"
#include "korvel/rag/critic.hpp"
#include "korvel/rag/errors.hpp"
#include "korvel/rag/expansion.hpp"
#include "korvel/rag/fusion.hpp"
#include "korvel/rag/global_search.hpp"
#include "korvel/rag/grounding.hpp"
#include "korvel/rag/orchestrator.hpp"
#include "korvel/rag/pipeline.hpp"
#include "korvel/rag/post.hpp"
#include "korvel/rag/relevance.hpp"
#include "korvel/rag/rewrite.hpp"
#include "korvel/rag/streaming.hpp"
