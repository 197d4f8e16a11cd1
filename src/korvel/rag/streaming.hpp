// One piece of a streamed RAG answer, as `RAGOrchestrator::stream` hands it out.
//
// Every chunk carries the whole answer so far in `content` next to the text it adds in `delta`,
// so a consumer may render from either. The last chunk of a stream that ends normally has
// `finished` set, an empty `delta` and the answer's metadata.
//
//   auto chunks = orchestrator.stream("When was the bridge built?");
//   while (auto chunk = co_await chunks.next()) {
//     if (chunk->finished) show_sources(chunk->sources); else print(chunk->delta);
//   }
#pragma once

#include <string>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/rag/candidates.hpp"

namespace korvel::rag {

struct RAGStreamChunk {
  std::string content{};  // the answer so far; in the final chunk, the whole answer
  std::string delta{};    // what this chunk adds; empty in the final chunk
  bool finished = false;  // set only in the final chunk
  // The post-processed candidates the answer is built on; the same list in every chunk.
  std::vector<CandidatePtr> sources{};
  // Empty except in the final chunk: "query", "providers_used", then "grounding" and "agentic"
  // when they apply.
  Value metadata = Value::object();
};

}  // namespace korvel::rag
