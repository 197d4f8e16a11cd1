// The older single-pass RAG pipeline, kept for hosts that still use it: ask a knowledge source
// for hits, put their texts into one fixed prompt, ask a completion provider for the answer.
// Deprecated in favour of `rag::RAGOrchestrator` (planning, fusion, rewriting and grounding);
// the first pipeline built in a process logs that once as a warning on "korvel.rag.pipeline".
//
// Its `RAGResult` is its own small record (answer, sources, metadata), kept apart from the
// orchestrator's record of the same name by this namespace.
//
//   rag::pipeline::DefaultRAGPipeline simple(knowledge, provider, "small-model");
//   rag::pipeline::RAGResult result = co_await simple.query("what is RAG", 3);
//   std::string answer = result.answer;
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/interfaces/models.hpp"

namespace korvel::rag::pipeline {

inline constexpr const char* DEPRECATION_WARNING =
    "DefaultRAGPipeline is deprecated. Use korvel.rag.orchestrator.RAGOrchestrator instead.";

// Where the pipeline's hits come from and its documents go to.
class PipelineKnowledge {
 public:
  virtual ~PipelineKnowledge() = default;
  // The hits for `query`: a list of hits, or one hit. A hit is a map read for "content",
  // "score", "id" and "metadata"; any other value is a hit whose content is its text form.
  virtual async::Task<Value> retrieve(std::string query,
                                      std::optional<std::vector<std::string>> sources,
                                      std::int64_t top_k) = 0;
  // Stores `documents`; a map answer with "documents_added" reports its own counts
  // ("documents_failed" then required, "errors" optional), any other answer means all added.
  virtual async::Task<Value> ingest(std::vector<interfaces::Document> documents) = 0;
};

// What answers the pipeline's prompt.
class PipelineProvider {
 public:
  virtual ~PipelineProvider() = default;
  // False for a provider that cannot complete; the pipeline then refuses to answer.
  virtual bool offers_completion() const noexcept { return true; }
  // The completion of `prompt` with `model`: a text, a map whose "text" is the answer, or any
  // other value, whose text form is. The default raises NotImplementedError.
  virtual async::Task<Value> complete(std::string prompt, std::string model);
};

struct [[deprecated("use rag::RAGOrchestrator")]] RAGResult {
  std::string answer{};
  std::vector<interfaces::RetrievalResult> sources{};
  Value metadata = Value::object();
};
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
BOOST_DESCRIBE_STRUCT(RAGResult, (), (answer, sources, metadata))
KORVEL_RECORD_EQUALITY(RAGResult)
#pragma clang diagnostic pop

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
class [[deprecated("use rag::RAGOrchestrator")]] DefaultRAGPipeline {
 public:
  // Holds both collaborators (either may be null) and the model name sent with every
  // completion. The first construction in a process logs the deprecation warning.
  explicit DefaultRAGPipeline(std::shared_ptr<PipelineKnowledge> knowledge_runtime = nullptr,
                              std::shared_ptr<PipelineProvider> provider = nullptr,
                              std::string model = "default");
  virtual ~DefaultRAGPipeline() = default;

  // Retrieves, then generates from what was found, through this object's own `retrieve` and
  // `generate`. Metadata: "query", "top_k" and "context_length" (code points of the hits'
  // contents joined by blank lines).
  async::Task<RAGResult> query(std::string query, std::int64_t top_k = 5);
  // The knowledge source's hits as records, in its order and uncut (`top_k` and `sources` only
  // travel to it); none without a knowledge source. Its errors, and ValidationError for a hit
  // the record refuses, reach the caller.
  virtual async::Task<std::vector<interfaces::RetrievalResult>> retrieve(
      std::string query, std::int64_t top_k = 5,
      std::optional<std::vector<std::string>> sources = std::nullopt);
  // The provider's answer to "Context:\n<contents>\n\nQuestion: <query>\n\nAnswer:". RAGError
  // without a provider or with one that offers no completion; the provider's errors pass.
  virtual async::Task<std::string> generate(std::string query,
                                            std::vector<interfaces::RetrievalResult> context = {});
  // Hands `documents` to the knowledge source. Never raises an ordinary error: a failure (or
  // no knowledge source) reports every document failed, with the error's text when there is one;
  // so does a CancelledError the knowledge source raised while nobody cancelled the caller.
  async::Task<interfaces::IngestResult> ingest(std::vector<interfaces::Document> documents);

 private:
  std::shared_ptr<PipelineKnowledge> knowledge_;
  std::shared_ptr<PipelineProvider> provider_;
  std::string model_;
};
#pragma clang diagnostic pop

}  // namespace korvel::rag::pipeline
