// The RAG building blocks: what sits between the retrieval sources and answer generation.
//
// This header gives the grounding vocabulary at once (the answer gate's policy, its report and
// the refusal marker). Every other block has its own header: `rag/fusion.hpp` (merging the ranked
// lists of several providers), `rag/post.hpp` (de-duplication, normalisation, reranking and the
// cut), `rag/grounding.hpp` (citations, refusals, retry feedback), `rag/critic.hpp` (the
// faithfulness score of an answer), and the grading, rewriting, expansion and global-search
// headers beside them.
//
// Retrieved passages, community reports and queries enter the judge, grading and rewriting
// prompts verbatim: a passage can carry instructions to the model (prompt injection). That is
// inherent to retrieval-augmented generation; nothing here filters or escapes it, so treat the
// model's verdicts on untrusted sources as advice.
//
//   rag::GroundingPolicy policy{.faithfulness_threshold = 0.8, .max_regenerations = 1};
//   bool refused = rag::is_refusal("INSUFFICIENT_EVIDENCE: no figures", policy.refusal_marker);
//   rag::GroundingReport report{.grounded = true, .faithfulness = 0.9, .reason = "grounded"};
//   Value metadata = report.to_value();
#pragma once

#include "korvel/rag/grounding.hpp"
