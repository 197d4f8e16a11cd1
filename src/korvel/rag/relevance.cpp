#include "korvel/rag/relevance.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/lines.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/rag/internal/replies.hpp"

namespace korvel::rag {

namespace {

constexpr const char* LOGGER = "korvel.rag.relevance";

constexpr std::string_view GRADE_PROMPT =
    "You judge whether retrieved passages are sufficient to answer a question. Given the "
    "QUESTION and PASSAGES, reply with a single number between 0.0 and 1.0 (1.0 = fully "
    "sufficient, 0.0 = irrelevant), then '|', then ONE short sentence naming what is still "
    "missing. If nothing is missing, say so. Example: 0.4 | no passage states the warranty "
    "period.\n"
    "\n"
    "QUESTION: {query}\n"
    "\n"
    "PASSAGES:\n"
    "{passages}";
constexpr std::ptrdiff_t MAX_REASON = 200;
constexpr double JUDGE_TEMPERATURE = 0.0;
constexpr std::int64_t JUDGE_MAX_TOKENS = 1024;

// "|", ":", hyphen-minus, em dash, en dash.
constexpr std::string_view REASON_LEAD = "|:-\u2014\u2013";

const GradeResult& fail_open() {
  static const GradeResult verdict{
      .score = 1.0, .sufficient = true, .reason = "grader_unavailable"};
  return verdict;
}

std::string passage_block(const std::vector<CandidatePtr>& candidates) {
  std::string block;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& candidate = host::not_null(candidates[i], "candidate");
    if (i > 0) block += "\n\n";
    block += "[" + std::to_string(i + 1) + "] " + candidate->content;
  }
  return block;
}

std::string reason_from(std::string_view tail) {
  std::string text =
      host::unicode::strip(host::unicode::lstrip(host::unicode::strip(tail), REASON_LEAD));
  if (text.empty()) return text;
  std::string line = host::unicode::strip(host::unicode::splitlines(text).front());
  return host::unicode::slice(line, 0, MAX_REASON);
}

}  // namespace

LLMRelevanceGrader::LLMRelevanceGrader(std::shared_ptr<providers::LLMProvider> provider,
                                       LLMRelevanceGraderOptions options)
    : provider_(host::not_null(std::move(provider), "provider")), threshold_(options.threshold) {}

async::Task<GradeResult> LLMRelevanceGrader::grade(std::string query,
                                                   std::vector<CandidatePtr> candidates) {
  if (candidates.empty()) {
    co_return GradeResult{.score = 0.0, .sufficient = false, .reason = "no_candidates"};
  }
  const std::string prompt = host::format_template(
      GRADE_PROMPT, Value{{"query", query}, {"passages", passage_block(candidates)}});
  std::string reply;
  async::CancelMark mark;
  try {
    reply = co_await provider_->complete(
        prompt, Value{{"temperature", JUDGE_TEMPERATURE}, {"max_tokens", JUDGE_MAX_TOKENS}});
  } catch (...) {
    logging::get_named_logger(LOGGER)->warning("relevance grader failed",
                                               internal::handled_failure_fields(mark));
    co_return fail_open();
  }
  const std::optional<internal::FirstNumber> number = internal::first_number(reply);
  if (!number) co_return fail_open();
  const double score = std::max(std::min(number->value, 1.0), 0.0);
  std::string reason = reason_from(std::string_view(reply).substr(number->end));
  co_return GradeResult{.score = score,
                        .sufficient = score >= threshold_,
                        .reason = reason.empty() ? "graded" : std::move(reason)};
}

}  // namespace korvel::rag
