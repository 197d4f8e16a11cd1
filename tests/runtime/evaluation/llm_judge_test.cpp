#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "korvel/runtime/evaluation/evaluators/llm_judge.hpp"

namespace korvel::runtime::evaluation::evaluators {
namespace {

TEST(JudgeScoreParser, RepliesOfEveryShape) {
  struct Case {
    std::string reply;
    std::optional<double> score;
  };
  for (const Case& c : {
           Case{"Score: 0.85", 0.85},
           Case{"rating = 7/10", 0.7},
           Case{"RELEVANCE:3 / 4", 0.75},
           Case{"faithfulness=.9", 0.9},
           Case{"Faithfulness score: 0.9", 0.9},
           Case{"subscore: 0.4", 0.4},
           Case{"score: 85%", 0.85},
           Case{"score: 85 %", 1.0},
           Case{"score: 50/100%", 0.5},
           Case{"score: 8", 1.0},
           Case{"score: 1.5", 1.0},
           Case{"score: -0.2", 0.0},
           Case{"Score: -5/10", 0.0},
           Case{"score: 0", 0.0},
           Case{"rating: 0/10", 0.0},
           Case{"score: 4/0", std::nullopt},
           Case{"score: 4/.0", std::nullopt},
           Case{"Step 2. Score: 4/0", 1.0},
           Case{"score - 0.8", 0.8},
           Case{"I would give it 3/5.", 0.6},
           Case{"5. is my answer", 1.0},
           Case{"score=-.5", 0.0},
           Case{"1e-3", 1.0},
           Case{"0.2 at first, but score: 0.9", 0.9},
           Case{"The answer is fully supported.", std::nullopt},
           Case{"", std::nullopt},
           // Digits of other scripts are no digits here.
           Case{"score: \u0663", std::nullopt},
           Case{"score: \u0663 or 0.4", 0.4},
           // Beyond a double: infinity over infinity ends at 0.0, never NaN.
           Case{"score: 1" + std::string(400, '0') + "/1" + std::string(400, '0'), 0.0},
           Case{"score: 1/0." + std::string(400, '0') + "1", std::nullopt},
       }) {
    SCOPED_TRACE(c.reply.substr(0, 60));
    EXPECT_EQ(parse_judge_score_or_none(c.reply), c.score);
    EXPECT_EQ(parse_judge_score(c.reply), c.score.value_or(0.0));
  }
}

TEST(JudgeScoreParser, IllFormedTextIsReadNotRefused) {
  EXPECT_EQ(parse_judge_score_or_none("score: \xff 0.3"), 0.3);
  EXPECT_EQ(parse_judge_score_or_none("\xc3"), std::nullopt);
}

}  // namespace
}  // namespace korvel::runtime::evaluation::evaluators
