#include "korvel/memory/reranker/llm.hpp"

#include <algorithm>
#include <charconv>

#include <unicode/uchar.h>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/internal/ranking.hpp"

namespace korvel::memory::reranker {

namespace {

const host::Regex& labelled_score() {
  static const host::Regex pattern(R"((?:score|rating|relevance)\s*[:=]\s*(0?\.\d+|1\.0+))",
                                   host::RegexFlags::ignorecase);
  return pattern;
}

const host::Regex& bare_number() {
  static const host::Regex pattern(R"(0?\.\d+|1\.0+)", host::RegexFlags::ignorecase);
  return pattern;
}

// The value of a matched number. Its digits may be any Unicode decimal digits (the patterns'
// \d is Unicode-aware), read by their digit value as a number parser of text would.
double number_value(const std::string& text) {
  std::string ascii;
  for (const char32_t c : unicode::to_code_points(text)) {
    ascii.push_back(c == U'.' ? '.' : static_cast<char>('0' + u_charDigitValue(c)));
  }
  double value = 0.0;
  std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  return value;
}

std::string prompt_for(const std::string& query, const std::string& content) {
  return "You are a relevance scoring system. Rate how relevant the following memory is to the "
         "query on a scale from 0.0 to 1.0.\n\nQuery: " +
         query + "\n\nMemory: " + content +
         "\n\nRespond with ONLY a score in the format: score=X.XX";
}

}  // namespace

double LLMReranker::parse_score(std::string_view reply) {
  std::optional<std::string> number;
  if (auto m = labelled_score().search(reply)) {
    number = m->group(1);
  } else if (auto bare = bare_number().search(reply)) {
    number = bare->group(0);
  }
  if (!number) return 0.0;
  return std::max(0.0, std::min(1.0, number_value(*number)));
}

async::Task<double> LLMReranker::score_entry(const std::string& query,
                                             const RetrievalResult& result) {
  std::string prompt = prompt_for(query, result.entry->content);
  async::CancelMark mark;
  try {
    const std::string reply = co_await provider_->complete(
        std::move(prompt), Value{{"temperature", 0.0}, {"max_tokens", 1024}});
    co_return parse_score(reply);
  } catch (const std::exception&) {
    // A failed judgement costs this result its rank, not the whole search.
  } catch (const async::CancelledError&) {
    // So does the model call's own CancelledError; the caller's cancel ends the search.
    if (mark.caller_cancelled()) throw;
  }
  logging::get_named_logger("korvel.memory.reranker.llm")
      ->warning(host::percent_format("LLM scoring failed for entry %s, defaulting to 0.0",
                                     {result.entry->id}));
  co_return 0.0;
}

async::Task<std::vector<RetrievalResult>> LLMReranker::rerank(
    std::string query, std::vector<RetrievalResult> results) {
  for (auto& result : results) {
    const double score = co_await score_entry(query, result);
    result.score = score;
    result.breakdown = {.llm = score, .total = score};
  }
  memory::internal::sort_by_score_then_time(results);
  co_return results;
}

}  // namespace korvel::memory::reranker
