// The contract of a retrieval-augmented generation pipeline: ingest documents, retrieve passages,
// generate an answer from them.
//
//   auto added = co_await pipeline.ingest(documents);                 // an IngestResult
//   auto passages = co_await pipeline.retrieve("What is korvel?");   // top_k 5
//   std::string answer = co_await pipeline.generate("What is korvel?", passages);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/interfaces/models.hpp"

namespace korvel::interfaces::ai {

class RAGPipeline {
 public:
  virtual ~RAGPipeline() = default;

  // Ingests `documents`, reporting how many were added and which failed.
  virtual async::Task<IngestResult> ingest(std::vector<Document> documents) = 0;
  // The passages most relevant to `query`, at most `top_k`.
  virtual async::Task<std::vector<RetrievalResult>> retrieve(std::string query,
                                                             std::int64_t top_k = 5) = 0;
  // An answer to `query` from the passages `context`, as `retrieve` answers them.
  virtual async::Task<std::string> generate(std::string query,
                                            std::vector<RetrievalResult> context) = 0;
};

}  // namespace korvel::interfaces::ai
