#include "korvel/rag/grounding.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvel/host/number_text.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::rag {
namespace {

const Regex& citation_pattern() {
  static const Regex pattern(R"(\[(\d+)\])");
  return pattern;
}

// The citation a run of decimal digits (of any script) names.
Citation citation_of(std::string_view digits) {
  bool ascii = true;
  for (unsigned char c : digits) ascii = ascii && c < 0x80;
  if (ascii) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc() && end == digits.data() + digits.size()) return {.number = number};
    return {.digits = std::string(digits)};
  }
  // Digits of other scripts fold to their values through the host's integer reader.
  if (const auto value = host::int_from_text(digits);
      value && value->is_number_integer() && !value->is_number_unsigned()) {
    return {.number = value->get<std::int64_t>()};
  }
  return {.digits = std::string(digits)};
}

bool names_no_chunk(const Citation& citation, std::int64_t chunk_count) {
  return !citation.number || *citation.number < 1 || *citation.number > chunk_count;
}

}  // namespace

std::string Citation::text() const { return number ? std::to_string(*number) : digits; }

Value GroundingReport::to_value() const {
  Value citations = Value::array();
  for (const auto& citation : invalid_citations) {
    citations.push_back(citation.number ? Value(*citation.number) : Value(citation.digits));
  }
  Value out = Value::object();
  out["grounded"] = grounded ? Value(*grounded) : Value();
  out["refused"] = refused;
  out["attempts"] = attempts;
  out["faithfulness"] = faithfulness ? Value(*faithfulness) : Value();
  out["invalid_citations"] = std::move(citations);
  out["reason"] = reason;
  return out;
}

std::vector<Citation> parse_citations(std::string_view text) {
  std::vector<Citation> cited;
  for (const auto& span : citation_pattern().find_all_spans(text)) {
    // The match is "[", the digits, "]": one byte on each side.
    Citation citation =
        citation_of(text.substr(span.byte_start + 1, span.byte_end - span.byte_start - 2));
    bool seen = false;
    for (const auto& earlier : cited) seen = seen || earlier == citation;
    if (!seen) cited.push_back(std::move(citation));
  }
  return cited;
}

CitationCheck check_citations(std::string_view text, std::int64_t chunk_count) {
  CitationCheck check{.cited = parse_citations(text)};
  for (const auto& citation : check.cited) {
    if (names_no_chunk(citation, chunk_count)) check.invalid.push_back(citation);
  }
  check.has_citation = !check.cited.empty();
  return check;
}

bool is_refusal(std::string_view text, std::string_view marker) {
  return unicode::strip(text).starts_with(marker);
}

std::string build_retry_feedback(const std::optional<CitationCheck>& check,
                                 std::optional<double> faithfulness, const GroundingPolicy& policy,
                                 std::int64_t chunk_count) {
  std::vector<std::string> problems;
  if (check && !check->invalid.empty()) {
    std::string numbers;
    for (const auto& citation : check->invalid) {
      if (!numbers.empty()) numbers += ", ";
      numbers += "[" + citation.text() + "]";
    }
    problems.push_back(fmt::format(
        "it cited {}, which do not exist \u2014 only [1]..[{}] are valid", numbers, chunk_count));
  }
  if (check && !check->has_citation) {
    problems.emplace_back("it contained factual claims without any [n] citation");
  }
  if (faithfulness) {
    problems.push_back(
        host::percent_format("a groundedness judge scored it %.2f, below the required %.2f \u2014 "
                             "it contains claims not "
                             "supported by the context",
                             {*faithfulness, policy.faithfulness_threshold}));
  }
  const std::string detail = problems.empty() ? std::string("it was not grounded in the context")
                                              : fmt::to_string(fmt::join(problems, "; "));
  return "Your previous answer was rejected: " + detail +
         ".\nRewrite the answer using ONLY the numbered context chunks. Cite the supporting chunk "
         "number like [1] after every factual sentence. If the context does not contain the "
         "answer, reply exactly: " +
         policy.refusal_marker + ": <what is missing>.";
}

}  // namespace korvel::rag
