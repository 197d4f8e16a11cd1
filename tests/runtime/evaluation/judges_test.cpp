#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/runtime/evaluation/evaluators/context_relevance.hpp"
#include "korvel/runtime/evaluation/evaluators/faithfulness.hpp"
#include "peers/chat_completions_peer.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancelling_provider.hpp"
#include "support/silent_provider.hpp"

namespace korvel::runtime::evaluation::evaluators {
namespace {

using korvel::test_support::messages_from;
using korvel::test_support::peers::ChatCompletionsPeer;
using types::EvaluationContext;
using types::EvaluationScore;

constexpr const char* FAITHFULNESS_LOG = "korvel.runtime.evaluation.evaluators.faithfulness";
constexpr const char* RELEVANCE_LOG = "korvel.runtime.evaluation.evaluators.context_relevance";

std::string reply_body(const std::string& content) {
  return Value{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

// A judge talking to a chat-completions peer on loopback through the real provider.
class JudgeAgainstPeer : public testing::Test {
 protected:
  std::shared_ptr<providers::LLMProvider> provider() {
    providers::OpenAICompatibleOptions options;
    options.api_key = "sk-judge";
    options.base_url = peer_.base_url();
    options.max_retries = 1;
    return std::make_shared<providers::OpenAICompatibleProvider>(std::move(options));
  }

  static EvaluationContext answered(std::string answer, std::vector<Value> results) {
    EvaluationContext context;
    context.execution_id = "run-1";
    context.response_context = types::ResponseContext{.response_content = std::move(answer)};
    context.knowledge_context = types::KnowledgeContext{.knowledge_results = std::move(results)};
    return context;
  }

  std::string sent_prompt(std::size_t index = 0) const {
    return peer_.requests().at(index).json()["messages"][0]["content"].get<std::string>();
  }

  ChatCompletionsPeer peer_{"sk-judge"};
  const logging::LogCapture capture_;
};

TEST_F(JudgeAgainstPeer, FaithfulnessScoreAndTheRequestItSent) {
  peer_.push({.body = reply_body("score=0.85")});
  FaithfulnessEvaluator judge(provider());
  EvaluationContext context = answered("Paris {answer}", {{{"content", ""}},
                                                          {{"content", "A {context}"}},
                                                          {{"title", "none"}},
                                                          {{"content", "B"}},
                                                          {{"content", 42}},
                                                          {{"content", "  "}}});
  context.metadata = {{"question", "Capital of {France}?"}};
  const std::vector<EvaluationScore> scores = async::run(judge.evaluate(context));
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].metric_name, "faithfulness");
  EXPECT_EQ(scores[0].score, 0.85);
  EXPECT_EQ(scores[0].normalized_score, 0.85);
  EXPECT_EQ(scores[0].weight, 1.0);
  EXPECT_EQ(scores[0].confidence, 0.7);
  EXPECT_EQ(scores[0].reasoning, "LLM-judge faithfulness verdict: score=0.85");
  EXPECT_EQ(scores[0].score_id.size(), 36u);

  ASSERT_EQ(peer_.requests().size(), 1u);
  EXPECT_EQ(sent_prompt(),
            "You are a strict faithfulness judge for a RAG system. Rate how well the answer is "
            "supported by the provided context on a scale from 0.0 (fully hallucinated) to 1.0 "
            "(fully grounded). Only reward claims present in the context.\n\n"
            "Question: Capital of {France}?\n\nContext:\nA {context}\n---\nB\n---\n42\n---\n  "
            "\n\nAnswer: Paris {answer}\n\nRespond with ONLY a score in the format: score=X.XX");
  const Value body = peer_.requests()[0].json();
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_TRUE(messages_from(capture_, FAITHFULNESS_LOG).empty());

  // Another evaluation of the same context draws a new id.
  peer_.push({.body = reply_body("score=0.85")});
  EXPECT_NE(async::run(judge.evaluate(context)).at(0).score_id, scores[0].score_id);
}

TEST_F(JudgeAgainstPeer, ExcerptIsTrimmedAndCutTo200CodePoints) {
  const std::string long_reply =
      "score: 0.4 " + std::string(240, 'x') + "\u00e9" + std::string(250, 'y');
  peer_.push({.body = reply_body("\n  " + long_reply + "  \n")});
  peer_.push({.body = reply_body(" 9/10 \n")});
  FaithfulnessEvaluator judge(provider());
  const EvaluationContext context = answered("a", {{{"content", "p"}}});
  const auto cut = async::run(judge.evaluate(context));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].score, 0.4);
  EXPECT_EQ(cut[0].reasoning, "LLM-judge faithfulness verdict: " + long_reply.substr(0, 200));
  const auto bare = async::run(judge.evaluate(context));
  EXPECT_EQ(bare.at(0).score, 0.9);
  EXPECT_EQ(bare[0].reasoning, "LLM-judge faithfulness verdict: 9/10");
}

TEST_F(JudgeAgainstPeer, NoScoreAndFailedCallsWarnAndScoreNothing) {
  peer_.push({.body = reply_body("The answer is\nfully supported.")});
  peer_.push({.status = 500, .body = R"({"error": {"message": "down"}})"});
  FaithfulnessEvaluator judge(provider());
  const EvaluationContext context = answered("a", {{{"content", "p"}}});
  EXPECT_TRUE(async::run(judge.evaluate(context)).empty());
  EXPECT_TRUE(async::run(judge.evaluate(context)).empty());
  EXPECT_EQ(messages_from(capture_, FAITHFULNESS_LOG),
            (std::vector<std::string>{
                "faithfulness judge reply had no parsable score for execution run-1; emitting no "
                "score (reply: 'The answer is\\nfully supported.')",
                "faithfulness judge failed for execution run-1; emitting no score"}));

  peer_.push({.body = reply_body("nothing")});
  peer_.push({.status = 500, .body = R"({"error": {"message": "down"}})"});
  ContextRelevanceEvaluator relevance(provider());
  EvaluationContext asked = context;
  asked.metadata = {{"question", "q"}};
  EXPECT_TRUE(async::run(relevance.evaluate(asked)).empty());
  EXPECT_TRUE(async::run(relevance.evaluate(asked)).empty());
  EXPECT_EQ(messages_from(capture_, RELEVANCE_LOG),
            (std::vector<std::string>{
                "context relevance judge reply had no parsable score for execution run-1; "
                "emitting no score (reply: 'nothing')",
                "context relevance judge failed for execution run-1; emitting no score"}));
}

TEST_F(JudgeAgainstPeer, MissingInputsSendNothing) {
  FaithfulnessEvaluator faithfulness(provider());
  ContextRelevanceEvaluator relevance(provider());
  EvaluationContext no_response = answered("a", {{{"content", "p"}}});
  no_response.response_context.reset();
  no_response.metadata = {{"question", "q"}};
  EvaluationContext no_knowledge = answered("a", {});
  no_knowledge.knowledge_context.reset();
  no_knowledge.metadata = {{"question", "q"}};
  EvaluationContext empty_answer = answered("", {{{"content", "p"}}});
  EvaluationContext empty_passages = answered("a", {{{"content", ""}}, {{"other", "x"}}});
  empty_passages.metadata = {{"question", "q"}};
  EvaluationContext no_question = answered("a", {{{"content", "p"}}});
  for (const auto* context : {&no_response, &no_knowledge, &empty_answer, &empty_passages}) {
    EXPECT_TRUE(async::run(faithfulness.evaluate(*context)).empty());
  }
  for (const auto* context : {&no_knowledge, &empty_passages, &no_question}) {
    EXPECT_TRUE(async::run(relevance.evaluate(*context)).empty());
  }
  EXPECT_TRUE(peer_.requests().empty());
  EXPECT_TRUE(capture_.records().empty());
}

TEST_F(JudgeAgainstPeer, RelevanceQuestionFromMetadataOrObjective) {
  peer_.push({.body = reply_body("Relevance: 3/4")});
  peer_.push({.body = reply_body("score=1")});
  ContextRelevanceEvaluator relevance(provider());
  EvaluationContext context = answered("", {{{"content", "Paris is the capital."}}});
  context.response_context.reset();
  context.objective = types::EvaluationObjective{.description = "Find the capital"};
  const auto scores = async::run(relevance.evaluate(context));
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].metric_name, "context_relevance");
  EXPECT_EQ(scores[0].score, 0.75);
  EXPECT_EQ(scores[0].reasoning, "LLM-judge context relevance verdict: Relevance: 3/4");
  EXPECT_EQ(sent_prompt(0),
            "You are a retrieval relevance judge for a RAG system. Rate how relevant the "
            "retrieved context is to the question on a scale from 0.0 (completely off-topic) to "
            "1.0 (directly answers the question).\n\nQuestion: Find the capital\n\nContext:\n"
            "Paris is the capital.\n\nRespond with ONLY a score in the format: score=X.XX");

  context.metadata = {{"question", 42}};
  ASSERT_EQ(async::run(relevance.evaluate(context)).size(), 1u);
  EXPECT_NE(sent_prompt(1).find("\n\nQuestion: 42\n\n"), std::string::npos);

  // Faithfulness asks even without a question.
  peer_.push({.body = reply_body("score=0.5")});
  FaithfulnessEvaluator faithfulness(provider());
  EXPECT_EQ(async::run(faithfulness.evaluate(answered("a", {{{"content", "p"}}}))).size(), 1u);
  EXPECT_NE(sent_prompt(2).find("\n\nQuestion: \n\nContext:\np\n\n"), std::string::npos);
}

// Nobody cancelled the evaluation: a judge's model call ending in a CancelledError of its own is
// a failed call, a warning and no score. A cancel of the caller passes.
TEST(Judges, ACallsOwnCancelScoresNothingTheCallersCancelPasses) {
  EvaluationContext complete;
  complete.execution_id = "x-9";
  complete.response_context = types::ResponseContext{.response_content = "a"};
  complete.knowledge_context = types::KnowledgeContext{.knowledge_results = {{{"content", "p"}}}};
  complete.metadata = {{"question", "q"}};
  const logging::LogCapture capture;
  auto own = std::make_shared<korvel::test_support::OwnCancellingProvider>();
  own->replies = {std::nullopt, std::nullopt, std::nullopt};
  EXPECT_TRUE(async::run(FaithfulnessEvaluator(own).evaluate(complete)).empty());
  EXPECT_TRUE(async::run(ContextRelevanceEvaluator(own).evaluate(complete)).empty());
  // So it is for a caller that handled a cancel of its own before.
  EXPECT_TRUE(async::run(korvel::test_support::after_a_handled_cancel(
                             FaithfulnessEvaluator(own).evaluate(complete)))
                  .empty());
  EXPECT_EQ(messages_from(capture, FAITHFULNESS_LOG),
            std::vector<std::string>(
                2, "faithfulness judge failed for execution x-9; emitting no score"));
  EXPECT_EQ(messages_from(capture, RELEVANCE_LOG),
            std::vector<std::string>{
                "context relevance judge failed for execution x-9; emitting no score"});

  auto silent = std::make_shared<korvel::test_support::SilentProvider>();
  FaithfulnessEvaluator waiting(silent);
  EXPECT_TRUE(async::run(korvel::test_support::cancelled_after(waiting.evaluate(complete), 10.0),
                         {.virtual_time = true}));
  EXPECT_TRUE(async::run(korvel::test_support::cancelled_at_once_after_a_handled_cancel(
                             waiting.evaluate(complete), 10.0),
                         {.virtual_time = true}));
  EXPECT_EQ(messages_from(capture, FAITHFULNESS_LOG).size(), 2u);
}

TEST(Judges, NullProviderWarnsOnlyWhenItWouldBeAsked) {
  const logging::LogCapture capture;
  FaithfulnessEvaluator faithfulness(nullptr);
  ContextRelevanceEvaluator relevance(nullptr);
  EvaluationContext complete;
  complete.execution_id = "x-9";
  complete.response_context = types::ResponseContext{.response_content = "a"};
  complete.knowledge_context = types::KnowledgeContext{.knowledge_results = {{{"content", "p"}}}};
  complete.metadata = {{"question", "q"}};
  EXPECT_TRUE(async::run(faithfulness.evaluate(complete)).empty());
  EXPECT_TRUE(async::run(relevance.evaluate(complete)).empty());
  EXPECT_TRUE(async::run(faithfulness.evaluate(EvaluationContext{})).empty());
  EXPECT_EQ(
      messages_from(capture, FAITHFULNESS_LOG),
      std::vector<std::string>{"faithfulness judge failed for execution x-9; emitting no score"});
  EXPECT_EQ(messages_from(capture, RELEVANCE_LOG).size(), 1u);

  EXPECT_EQ(faithfulness.name(), "faithfulness");
  EXPECT_EQ(relevance.name(), "context_relevance");
  auto types = relevance.supported_types();
  const std::vector expected{types::EvaluationType::RESPONSE,
                             types::EvaluationType::KNOWLEDGE_QUALITY};
  EXPECT_EQ(types, expected);
  types.clear();
  EXPECT_EQ(relevance.supported_types(), expected);
  EXPECT_EQ(faithfulness.supported_types(), expected);
}

}  // namespace
}  // namespace korvel::runtime::evaluation::evaluators
