#include "korvel/rag/rewrite.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/rag/internal/replies.hpp"

namespace korvel::rag {

namespace {

constexpr const char* LOGGER = "korvel.rag.rewrite";

constexpr std::string_view REWRITE_PROMPT =
    "The search query below returned no usable documents from the knowledge base. Rewrite it as "
    "a better retrieval query: expand abbreviations, drop filler words, and phrase it the way a "
    "relevant document would. Reply with the rewritten query only, on a single line.\n"
    "\n"
    "Query: {query}";
constexpr std::string_view CORRECTIVE_PROMPT =
    "A knowledge-base search for the query below returned documents that were relevant but "
    "INCOMPLETE. Write one new search query targeting only the missing part described below "
    "\u2014 not a rephrasing of the original. Phrase it the way a document containing that part "
    "would. Reply with the query only, on a single line.\n"
    "\n"
    "Original query: {query}\n"
    "\n"
    "What is still missing: {feedback}";
constexpr double REWRITE_TEMPERATURE = 0.0;
constexpr std::int64_t REWRITE_MAX_TOKENS = 1024;

}  // namespace

QueryRewriter::QueryRewriter(std::shared_ptr<runtime::model::ModelRuntimeInterface> model,
                             std::shared_ptr<providers::LLMProvider> provider)
    : model_(std::move(model)), provider_(host::not_null(std::move(provider), "provider")) {}

async::Task<std::optional<std::string>> QueryRewriter::rewrite(
    std::string query, std::optional<std::string> feedback) {
  const std::string prompt =
      feedback && !feedback->empty()
          ? host::format_template(CORRECTIVE_PROMPT,
                                  Value{{"query", query}, {"feedback", *feedback}})
          : host::format_template(REWRITE_PROMPT, Value{{"query", query}});
  std::string reply;
  async::CancelMark mark;
  try {
    reply = co_await provider_->complete(
        prompt, Value{{"temperature", REWRITE_TEMPERATURE}, {"max_tokens", REWRITE_MAX_TOKENS}});
  } catch (...) {
    logging::get_named_logger(LOGGER)->warning("query rewrite failed",
                                               internal::handled_failure_fields(mark));
    co_return std::nullopt;
  }
  std::string candidate = internal::first_line(reply);
  if (candidate.empty() || internal::query_key(candidate) == internal::query_key(query)) {
    co_return std::nullopt;
  }
  co_return candidate;
}

}  // namespace korvel::rag
