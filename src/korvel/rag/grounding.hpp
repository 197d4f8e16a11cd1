// The answer gate's vocabulary and its pure checks: the gate's settings (`GroundingPolicy`), the
// refusal marker and test, the citation parser and checker, the report of the gate's outcome and
// the corrective text sent to the model when an answer is rejected.
//
// Context chunks are numbered from 1 in prompt order and cited as "[1]"; a refusing answer begins
// with the refusal marker, then ": " and what is missing. Nothing here performs I/O, calls a model,
// logs or keeps state; every function may be called from any thread.
//
//   rag::GroundingPolicy policy;
//   rag::CitationCheck check = rag::check_citations("Paris [1], Lyon [3].", 2);
//   check.ok();  // false: [3] names no chunk
//   std::string feedback = rag::build_retry_feedback(check, std::nullopt, policy, 2);
//   bool refused = rag::is_refusal("  INSUFFICIENT_EVIDENCE: no sales figures");  // true
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::rag {

// The text a refusing answer begins with; the default marker of every policy.
inline constexpr std::string_view REFUSAL_MARKER = "INSUFFICIENT_EVIDENCE";

// The settings of the answer gate. Immutable: a changed policy is a new record. No field is
// validated.
struct GroundingPolicy {
  // The lowest critic score that lets an answer pass (a score equal to it passes).
  const double faithfulness_threshold = 0.7;
  // The most regenerated answers asked for one question before the gate gives up.
  const std::int64_t max_regenerations = 2;
  // Whether every answer's citations are examined with `check_citations`.
  const bool require_citations = true;
  // The temperature of generation requests; absent leaves it to the model.
  const std::optional<double> generation_temperature = 0.0;
  // Query rewrites allowed when no retrieved context is relevant enough; 0 switches them off.
  const std::int64_t max_query_rewrites = 0;
  // The marker `is_refusal` looks for and the retry feedback tells the model to use.
  const std::string refusal_marker{REFUSAL_MARKER};

  bool operator==(const GroundingPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(GroundingPolicy, (),
                      (faithfulness_threshold, max_regenerations, require_citations,
                       generation_temperature, max_query_rewrites, refusal_marker))

// One cited number. Citation numbers are unbounded in an answer's text: a run of digits beyond
// `int64_t` is still a citation (one that names no chunk) and keeps its digits as written.
struct Citation {
  // The cited number; absent when the digits are beyond `int64_t`.
  std::optional<std::int64_t> number{};
  // The digits as written, kept only when `number` is absent.
  std::string digits{};

  // The number in decimal, or the digits when it is beyond `int64_t`.
  std::string text() const;

  bool operator==(const Citation&) const = default;
};
BOOST_DESCRIBE_STRUCT(Citation, (), (number, digits))

// The citations of one answer.
struct CitationCheck {
  // Every distinct cited number, in the order of its first appearance.
  std::vector<Citation> cited{};
  // The members of `cited` that name no chunk (below 1 or above the chunk count), in order.
  std::vector<Citation> invalid{};
  // True when the answer cites anything, valid or not.
  bool has_citation = false;

  // True when the answer cites something and every citation names a chunk.
  bool ok() const noexcept { return invalid.empty() && has_citation; }

  bool operator==(const CitationCheck&) const = default;
};
BOOST_DESCRIBE_STRUCT(CitationCheck, (), (cited, invalid, has_citation))

// The outcome of gating one answer.
struct GroundingReport {
  // True when the answer passed the gate, false when it did not, absent when no verdict was had.
  std::optional<bool> grounded{};
  // Whether the returned answer is a refusal.
  bool refused = false;
  // Regenerations made before the verdict.
  std::int64_t attempts = 0;
  // The critic's last score, absent when none was obtained.
  std::optional<double> faithfulness{};
  // The invalid citations of the last answer examined when the gate gave up; empty otherwise.
  std::vector<Citation> invalid_citations{};
  // A short word naming the outcome ("grounded", "model_refusal", "judge_unavailable", ...).
  std::string reason{};

  // {"grounded", "refused", "attempts", "faithfulness", "invalid_citations", "reason"}, in that
  // order; each citation is its integer, or the text of its digits when beyond `int64_t`.
  Value to_value() const;

  bool operator==(const GroundingReport&) const = default;
};
BOOST_DESCRIBE_STRUCT(GroundingReport, (),
                      (grounded, refused, attempts, faithfulness, invalid_citations, reason))

// The distinct numbers cited as "[n]" in `text` (decimal digits of any script, nothing else
// between the brackets), in order of first appearance; "[007]" cites 7. ValueError when `text`
// is not UTF-8.
std::vector<Citation> parse_citations(std::string_view text);

// The citations of `text` checked against `chunk_count` chunks numbered from 1. ValueError when
// `text` is not UTF-8.
CitationCheck check_citations(std::string_view text, std::int64_t chunk_count);

// True when `text`, without surrounding Unicode white space, begins with `marker` (exact and
// case-sensitive); an empty marker makes every text a refusal. ValueError when `text` is not
// UTF-8.
bool is_refusal(std::string_view text, std::string_view marker = REFUSAL_MARKER);

// The two-line text that tells the model why its answer was rejected and how to answer again:
// the invalid citations and a missing citation of `check`, and the judge's `faithfulness` score
// against the policy's threshold (both to two decimals), else "it was not grounded in the
// context"; then the instruction to cite chunks, ending with the policy's refusal marker.
std::string build_retry_feedback(const std::optional<CitationCheck>& check,
                                 std::optional<double> faithfulness, const GroundingPolicy& policy,
                                 std::int64_t chunk_count);

}  // namespace korvel::rag
