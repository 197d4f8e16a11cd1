#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/rag/critic.hpp"
#include "korvel/runtime/evaluation/evaluators/critic_judge.hpp"
#include "peers/chat_completions_peer.hpp"
#include "support/log_records.hpp"

namespace korvel::runtime::evaluation::evaluators {
namespace {

std::string reply_body(const std::string& content) {
  return Value{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

TEST(FaithfulnessCriticJudge, GroundsAnswersThroughTheCriticAndThePeer) {
  const logging::LogCapture capture;
  korvel::test_support::peers::ChatCompletionsPeer peer("sk-critic");
  peer.push({.body = reply_body("score=0.9")});
  peer.push({.body = reply_body("cannot tell")});
  providers::OpenAICompatibleOptions options;
  options.api_key = "sk-critic";
  options.base_url = peer.base_url();
  options.max_retries = 1;
  rag::GroundednessCritic critic(std::make_shared<FaithfulnessCriticJudge>(
      std::make_shared<providers::OpenAICompatibleProvider>(std::move(options))));

  const std::vector<std::string> chunks{"Paris is the capital of France.", "", "It is large."};
  EXPECT_EQ(async::run(critic.score("Capital?", "Paris.", chunks)), std::optional<double>(0.9));
  const std::string prompt = peer.requests().at(0).json()["messages"][0]["content"];
  EXPECT_NE(prompt.find("Question: Capital?\n\nContext:\nParis is the capital of France.\n---\n"
                        "It is large.\n\nAnswer: Paris.\n\n"),
            std::string::npos);

  // No score: none, and the evaluator's warning names the critic's request.
  EXPECT_EQ(async::run(critic.score("Capital?", "Paris.", chunks)), std::nullopt);
  const auto warnings = korvel::test_support::messages_from(
      capture, "korvel.runtime.evaluation.evaluators.faithfulness");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(Regex("faithfulness judge reply had no parsable score for execution grounding_"
                    "[0-9a-f]{8}; emitting no score \\(reply: 'cannot tell'\\)")
                  .fullmatch(warnings[0]))
      << warnings[0];

  // Chunks without text: the evaluator declines without asking.
  EXPECT_EQ(async::run(critic.score("Capital?", "Paris.", std::vector<std::string>{""})),
            std::nullopt);
  EXPECT_EQ(peer.requests().size(), 2u);
}

}  // namespace
}  // namespace korvel::runtime::evaluation::evaluators
