#include "korvel/rag/pipeline.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/rag/errors.hpp"
#include "korvel/rag/internal/replies.hpp"

// This file implements the deprecated names themselves.
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

namespace korvel::rag::pipeline {

namespace {

constexpr const char* LOGGER = "korvel.rag.pipeline";

std::once_flag deprecation_announced;

std::string joined_contents(const std::vector<interfaces::RetrievalResult>& hits) {
  std::string text;
  for (std::size_t at = 0; at < hits.size(); ++at) {
    if (at > 0) text += "\n\n";
    text += hits[at].content;
  }
  return text;
}

interfaces::RetrievalResult result_of(const Value& hit) {
  const bool is_map = hit.is_object();
  auto entry = [&](const char* key, Value fallback) {
    return is_map && hit.contains(key) ? hit[key] : std::move(fallback);
  };
  return host::validate<interfaces::RetrievalResult>(
      Value{{"content", entry("content", host::str_form(hit))},
            {"score", entry("score", 0.0)},
            {"document_id", entry("id", nullptr)},
            {"metadata", entry("metadata", Value::object())}});
}

interfaces::IngestResult reported_counts(const Value& reported, std::size_t documents) {
  if (!reported.is_object() || !reported.contains("documents_added")) {
    return {.documents_added = static_cast<std::int64_t>(documents)};
  }
  if (!reported.contains("documents_failed")) {
    throw AttributeError("ingest result has documents_added but no documents_failed");
  }
  return host::validate<interfaces::IngestResult>(
      Value{{"documents_added", reported["documents_added"]},
            {"documents_failed", reported["documents_failed"]},
            {"errors", reported.contains("errors") ? reported["errors"] : Value::array()}});
}

}  // namespace

async::Task<Value> PipelineProvider::complete(std::string, std::string) {
  throw NotImplementedError("this provider offers no completion");
  co_return nullptr;
}

DefaultRAGPipeline::DefaultRAGPipeline(std::shared_ptr<PipelineKnowledge> knowledge_runtime,
                                       std::shared_ptr<PipelineProvider> provider,
                                       std::string model)
    : knowledge_(std::move(knowledge_runtime)),
      provider_(std::move(provider)),
      model_(std::move(model)) {
  std::call_once(deprecation_announced,
                 [] { logging::get_named_logger(LOGGER)->warning(DEPRECATION_WARNING); });
}

async::Task<RAGResult> DefaultRAGPipeline::query(std::string query, std::int64_t top_k) {
  std::vector<interfaces::RetrievalResult> sources = co_await retrieve(query, top_k);
  const std::size_t context_length = host::unicode::length(joined_contents(sources));
  std::string answer = co_await generate(query, sources);
  Value metadata = Value::object();
  metadata["query"] = query;
  metadata["top_k"] = top_k;
  metadata["context_length"] = context_length;
  co_return RAGResult{
      .answer = std::move(answer), .sources = std::move(sources), .metadata = std::move(metadata)};
}

async::Task<std::vector<interfaces::RetrievalResult>> DefaultRAGPipeline::retrieve(
    std::string query, std::int64_t top_k, std::optional<std::vector<std::string>> sources) {
  if (!knowledge_) co_return std::vector<interfaces::RetrievalResult>{};
  const Value hits = co_await knowledge_->retrieve(std::move(query), std::move(sources), top_k);
  std::vector<interfaces::RetrievalResult> results;
  if (hits.is_array()) {
    for (const Value& hit : hits) results.push_back(result_of(hit));
  } else {
    results.push_back(result_of(hits));
  }
  co_return results;
}

async::Task<std::string> DefaultRAGPipeline::generate(
    std::string query, std::vector<interfaces::RetrievalResult> context) {
  // Answering a placeholder (or the provider's own text form) would pass for a real answer.
  if (!provider_) throw RAGError("no provider configured for the RAG pipeline");
  if (!provider_->offers_completion()) {
    throw RAGError("the RAG pipeline's provider offers no completion");
  }
  const std::string prompt =
      "Context:\n" + joined_contents(context) + "\n\nQuestion: " + query + "\n\nAnswer:";
  const Value result = co_await provider_->complete(prompt, model_);
  if (result.is_object() && result.contains("text")) co_return host::str_form(result["text"]);
  co_return host::str_form(result);
}

async::Task<interfaces::IngestResult> DefaultRAGPipeline::ingest(
    std::vector<interfaces::Document> documents) {
  const std::size_t count = documents.size();
  const auto all_failed = [count](std::vector<std::string> errors) {
    return interfaces::IngestResult{.documents_failed = static_cast<std::int64_t>(count),
                                    .errors = std::move(errors)};
  };
  if (!knowledge_) co_return all_failed({});
  async::CancelMark mark;
  try {
    const Value reported = co_await knowledge_->ingest(std::move(documents));
    co_return reported_counts(reported, count);
  } catch (...) {
    co_return all_failed({as_string(internal::handled_failure_fields(mark)["error"])});
  }
}

}  // namespace korvel::rag::pipeline
