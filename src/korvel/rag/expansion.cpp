#include "korvel/rag/expansion.hpp"

#include <optional>

#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/rag/internal/replies.hpp"
#include "korvel/runtime/knowledge/multi_query.hpp"
#include "korvel/runtime/knowledge/rephrasings.hpp"

namespace korvel::rag {

namespace {

constexpr const char* LOGGER = "korvel.rag.expansion";

constexpr std::string_view HYDE_PROMPT =
    "Write a short, factual passage that would directly answer the question below, as if quoted "
    "from a relevant document. Output only the passage.\n"
    "\n"
    "Question: {query}";
constexpr std::string_view STEPBACK_PROMPT =
    "Write a single more general 'step-back' question whose answer gives useful background for "
    "answering the specific question below. Output only the question, on one line.\n"
    "\n"
    "Question: {query}";

// The reply to `prompt`, or none after logging `failure` when the call fails.
async::Task<std::optional<std::string>> ask(providers::LLMProvider& provider, std::string prompt,
                                            std::string_view failure) {
  async::CancelMark mark;
  try {
    co_return co_await provider.complete(std::move(prompt));
  } catch (...) {
    logging::get_named_logger(LOGGER)->warning(std::string(failure),
                                               internal::handled_failure_fields(mark));
  }
  co_return std::nullopt;
}

// The one text `pick` takes from the reply to `prompt_template`, unless it is empty or repeats
// `query`; none when the call fails.
async::Task<std::vector<std::string>> one_text(providers::LLMProvider& provider,
                                               std::string_view prompt_template, std::string query,
                                               std::string_view failure,
                                               std::string (*pick)(std::string_view reply)) {
  std::optional<std::string> reply = co_await ask(
      provider, host::format_template(prompt_template, Value{{"query", query}}), failure);
  if (!reply) co_return std::vector<std::string>{};
  std::string text = pick(*reply);
  if (text.empty() || host::unicode::lower(text) == internal::query_key(query)) {
    co_return std::vector<std::string>{};
  }
  co_return std::vector<std::string>{std::move(text)};
}

}  // namespace

MultiQueryExpander::MultiQueryExpander(std::shared_ptr<providers::LLMProvider> provider,
                                       MultiQueryExpanderOptions options)
    : provider_(host::not_null(std::move(provider), "provider")),
      num_queries_(options.num_queries) {}

async::Task<std::vector<std::string>> MultiQueryExpander::expand(std::string query) {
  if (num_queries_ <= 0) co_return std::vector<std::string>{};
  std::optional<std::string> reply =
      co_await ask(*provider_,
                   host::format_template(runtime::knowledge::MULTI_QUERY_PROMPT,
                                         Value{{"n", num_queries_}, {"query", query}}),
                   "multi-query expansion failed");
  if (!reply) co_return std::vector<std::string>{};
  co_return runtime::knowledge::read_rephrasings(*reply, query, num_queries_, internal::query_key);
}

HyDEExpander::HyDEExpander(std::shared_ptr<providers::LLMProvider> provider)
    : provider_(host::not_null(std::move(provider), "provider")) {}

async::Task<std::vector<std::string>> HyDEExpander::expand(std::string query) {
  // The whole passage, its inner line breaks kept.
  return one_text(*provider_, HYDE_PROMPT, std::move(query), "HyDE expansion failed",
                  [](std::string_view reply) { return host::unicode::strip(reply); });
}

StepBackExpander::StepBackExpander(std::shared_ptr<providers::LLMProvider> provider)
    : provider_(host::not_null(std::move(provider), "provider")) {}

async::Task<std::vector<std::string>> StepBackExpander::expand(std::string query) {
  return one_text(*provider_, STEPBACK_PROMPT, std::move(query), "step-back expansion failed",
                  internal::first_line);
}

}  // namespace korvel::rag
