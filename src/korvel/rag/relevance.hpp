// Relevance grading: does a set of retrieved passages suffice to answer a question?
//
// `LLMRelevanceGrader` asks a language model for one number between 0.0 and 1.0 and a sentence
// naming what is still missing, and turns the reply into a `GradeResult`. It fails open: when the
// model cannot be asked, or its reply holds no number, the passages count as sufficient (score
// 1.0, reason "grader_unavailable"); only an empty candidate list is insufficient without asking
// (score 0.0, reason "no_candidates"). A number with a minus sign in front reads as 0. The
// passages go into the prompt verbatim, so a passage can address the judge (prompt injection is
// inherent to judging outside text).
//
//   LLMRelevanceGrader grader(provider, {.threshold = 0.6});
//   GradeResult verdict = co_await grader.grade("warranty of the X200?", candidates);
//   if (!verdict.sufficient) std::cout << "missing: " << verdict.reason << "\n";
#pragma once

#include <boost/describe/class.hpp>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/rag/candidates.hpp"

namespace korvel::rag {

// A verdict on a set of passages.
struct GradeResult {
  double score = 0.0;       // from 0.0 (irrelevant) to 1.0 (fully sufficient)
  bool sufficient = false;  // the score reached the grader's threshold
  std::string reason{};     // what is missing, or one of the grader's fixed reasons
  bool operator==(const GradeResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(GradeResult, (), (score, sufficient, reason))

class RelevanceGrader {
 public:
  virtual ~RelevanceGrader() = default;
  // The verdict on `candidates` (their contents) as evidence for `query`.
  virtual async::Task<GradeResult> grade(std::string query,
                                         std::vector<CandidatePtr> candidates) = 0;
};

struct LLMRelevanceGraderOptions {
  // The lowest score that counts as sufficient.
  double threshold = 0.5;
};

class LLMRelevanceGrader : public RelevanceGrader {
 public:
  // TypeError "provider must not be null".
  explicit LLMRelevanceGrader(std::shared_ptr<providers::LLMProvider> provider,
                              LLMRelevanceGraderOptions options = {});

  // One model call (temperature 0.0, at most 1024 tokens) unless `candidates` is empty. A failed
  // call is logged as the warning "relevance grader failed" on "korvel.rag.relevance" and gives
  // the fail-open verdict, also when the call ends in a CancelledError of its own while nobody
  // cancelled the caller; a cancel of the caller passes. The reason is the first line after the
  // number (leading "|", ":", dashes and blanks removed), at most 200 characters; "graded" when
  // there is none. TypeError for a null candidate.
  async::Task<GradeResult> grade(std::string query, std::vector<CandidatePtr> candidates) override;

 private:
  std::shared_ptr<providers::LLMProvider> provider_;
  double threshold_;
};

}  // namespace korvel::rag
