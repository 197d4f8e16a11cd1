// Reading the score out of a language-model judge's free-text reply.
//
// A judge is asked for "score=X.XX" but may answer "Rating: 7/10", "85%", or a number inside a
// sentence. The reader takes the first value after a label word (score, rating, relevance or
// faithfulness, any case, then ":" or "="), else the first value anywhere. A value is a number
// (digits with an optional fraction, or ".75"; an optional "-"), optionally followed by
// "/ denominator" or a directly touching "%". The result is clamped to 0.0..1.0; a bare "8" is
// 1.0, not a point on a ten-point scale. Digits are ASCII only. Pure functions: no state, no
// logging, no error for any text.
//
//   parse_judge_score_or_none("Score: 0.85");          // 0.85
//   parse_judge_score_or_none("rating = 7/10");        // 0.7
//   parse_judge_score_or_none("I'd say 3/5.");         // 0.6
//   parse_judge_score_or_none("fully supported");      // nullopt
//   parse_judge_score("fully supported");              // 0.0
#pragma once

#include <optional>
#include <string_view>

namespace korvel::runtime::evaluation::evaluators {

// The score in `response`, within 0.0..1.0, or nullopt when it holds no usable number (none at
// all, or only a zero denominator where the reader looked).
std::optional<double> parse_judge_score_or_none(std::string_view response);

// `parse_judge_score_or_none` with nullopt read as 0.0.
double parse_judge_score(std::string_view response);

}  // namespace korvel::runtime::evaluation::evaluators
