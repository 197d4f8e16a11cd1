#include "korvel/runtime/evaluation/harness/run.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "peers/chat_completions_peer.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/own_cancellation.hpp"
#include "support/scripted_embedder.hpp"

namespace korvel::runtime::evaluation::harness {
namespace {

using Texts = std::vector<std::string>;

// Answers the scripted outputs in turn, keeping the questions it was asked; an output that is a
// text "raise:<message>" raises RuntimeError with that message instead, "own cancel" the
// CancelledError of a worker the pipeline stopped itself, "hang" waits an hour first.
class ScriptedPipeline {
 public:
  explicit ScriptedPipeline(std::vector<Value> outputs) : outputs_(std::move(outputs)) {}

  PipelineCallable callable() {
    return [this](std::string question) { return answer(this, std::move(question)); };
  }

  Texts questions;

 private:
  static async::Task<Value> answer(ScriptedPipeline* self, std::string question) {
    const Value& output = self->outputs_.at(self->questions.size());
    self->questions.push_back(std::move(question));
    if (output.is_string() && output.get<std::string>().starts_with("raise:")) {
      throw host::RuntimeError(output.get<std::string>().substr(6));
    }
    if (output == Value("own cancel")) co_await korvel::test_support::stop_own_worker();
    if (output == Value("hang")) co_await async::sleep(3'600'000.0);
    co_return output;
  }

  std::vector<Value> outputs_;
};

// One case per output, each question naming its position.
std::vector<GoldenExample> cases(std::size_t count, GoldenExample shape = {}) {
  std::vector<GoldenExample> dataset(count, shape);
  for (std::size_t i = 0; i < count; ++i) dataset[i].question = "q" + std::to_string(i);
  return dataset;
}

BenchmarkReport run_over(std::vector<GoldenExample> dataset, std::vector<Value> outputs,
                         RunOptions options = {}) {
  ScriptedPipeline pipeline(std::move(outputs));
  return async::run(run(std::move(dataset), pipeline.callable(), std::move(options)));
}

Texts keys_of(const types::ScoreMap& aggregates) {
  Texts keys;
  for (const auto& [key, value] : aggregates) keys.push_back(key);
  return keys;
}

TEST(BenchmarkRun, ReadsEveryOutputValueAsText) {
  struct Case {
    Value output;
    std::string answer;
    Texts source_ids;
    bool refused;
  };
  const std::vector<Case> table = {
      {{{"answer", 42}, {"source_ids", Value::array({17, "doc-2"})}, {"extra", 1}},
       "42",
       {"17", "doc-2"},
       false},
      {{{"answer", nullptr}, {"source_ids", Value::array({nullptr, true, 1.5})}},
       "None",
       {"None", "True", "1.5"},
       false},
      {{{"answer", Value::array({"a", 1})},
        {"source_ids", Value::array({Value{{"k", 1}}, Value::array({2})})}},
       "['a', 1]",
       {"{'k': 1}", "[2]"},
       false},
      {Value::object(), "", {}, false},
      {{{"answer", " \n INSUFFICIENT_EVIDENCE: no figures"}},
       " \n INSUFFICIENT_EVIDENCE: no figures",
       {},
       true},
      {{{"answer", "insufficient_evidence"}}, "insufficient_evidence", {}, false},
      {{{"answer", "Sadly INSUFFICIENT_EVIDENCE"}}, "Sadly INSUFFICIENT_EVIDENCE", {}, false},
  };
  std::vector<Value> outputs;
  for (const Case& c : table) outputs.push_back(c.output);
  const BenchmarkReport report = run_over(
      cases(table.size(), {.expected_answer = "42", .expected_source_ids = {"17"}}), outputs);
  ASSERT_EQ(report.examples.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    const ExampleReport& example = report.examples[i];
    EXPECT_EQ(example.question, "q" + std::to_string(i));
    EXPECT_EQ(example.answer, table[i].answer);
    EXPECT_EQ(example.source_ids, table[i].source_ids);
    EXPECT_EQ(example.refused, table[i].refused);
  }
  // Integer ids match the expected ids of the same digits; the absent answer is the empty one.
  EXPECT_EQ(report.examples[0].hit_rate, 1.0);
  EXPECT_EQ(report.examples[0].exact_match, 1.0);
  EXPECT_EQ(report.examples[1].hit_rate, 0.0);
  EXPECT_EQ(report.examples[3].exact_match, 0.0);
  EXPECT_EQ(report.examples[3].f1, 0.0);
}

TEST(BenchmarkRun, HandsTheCutOffToPrecisionAndRecall) {
  const GoldenExample shape{.expected_source_ids = {"a"}};
  const std::vector<Value> outputs = {{{"source_ids", Value::array({"x", "a"})}}};
  struct Case {
    std::optional<std::int64_t> k;
    std::optional<double> precision;
    double recall;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 0.5, 1.0}, {1, 0.0, 0.0}, {0, {}, 0.0}}) {
    SCOPED_TRACE(c.k.value_or(-99));
    const BenchmarkReport report = run_over(cases(1, shape), outputs, {.k = c.k});
    EXPECT_EQ(report.examples[0].precision_at_k, c.precision);
    EXPECT_EQ(report.examples[0].recall_at_k, c.recall);
    EXPECT_EQ(report.examples[0].mrr, 0.5);  // ranks are never cut
  }
}

TEST(BenchmarkRun, AFailingCaseIsReportedWithItsErrorAndTheOthersStay) {
  struct Case {
    const char* name;
    Value output;
    std::string error;
  };
  const std::vector<Case> table = {
      {"list output", Value::array({1, 2}), "TypeError: pipeline output must be a map, not list"},
      {"text output", "answer", "TypeError: pipeline output must be a map, not str"},
      {"null output", nullptr, "TypeError: pipeline output must be a map, not NoneType"},
      {"text ids",
       {{"source_ids", "ab"}},
       "TypeError: pipeline output \"source_ids\" must be a list, not str"},
      {"null ids",
       {{"source_ids", nullptr}},
       "TypeError: pipeline output \"source_ids\" must be a list, not NoneType"},
      {"map contexts",
       {{"answer", "a"}, {"contexts", Value{{"a", 1}}}},
       "TypeError: pipeline output \"contexts\" must be a list, not dict"},
      {"the pipeline's own error", "raise:retrieval down", "RuntimeError: retrieval down"},
      // Nobody cancelled the run: the pipeline's own CancelledError is that case's error.
      {"the pipeline's own cancel", "own cancel", "CancelledError: "},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // The failing case sits between two sound ones, a trap that is refused and one answered.
    std::vector<GoldenExample> dataset = cases(3, {.expected_source_ids = {"a"}});
    dataset[0].unanswerable = true;
    const BenchmarkReport report =
        run_over(dataset, {{{"answer", "INSUFFICIENT_EVIDENCE"}},
                           c.output,
                           {{"answer", "x"}, {"source_ids", Value::array({"a"})}}});
    ASSERT_EQ(report.examples.size(), 3u);
    EXPECT_EQ(report.examples[1], (ExampleReport{.question = "q1", .error = c.error}));
    EXPECT_EQ(report.examples[0].error, std::nullopt);
    EXPECT_EQ(report.examples[2].hit_rate, 1.0);
    // The failed case has no scores, and no answer to count in the rates.
    EXPECT_EQ(report.aggregates.at("example_count"), 3.0);
    EXPECT_EQ(report.aggregates.at("mean_hit_rate"), 0.5);
    EXPECT_EQ(report.aggregates.at("refusal_rate"), 0.5);
    EXPECT_EQ(report.aggregates.at("unanswerable_answered_rate"), 0.0);
    EXPECT_EQ(report.aggregates.at("answerable_refusal_rate"), 0.0);
  }
  EXPECT_EQ(keys_of(run_over(cases(1), {"raise:down"}).aggregates), (Texts{"example_count"}));

  // A cancel of the run passes through.
  ScriptedPipeline waiting({"hang"});
  EXPECT_TRUE(
      async::run(korvel::test_support::cancelled_after(run(cases(1), waiting.callable()), 10.0),
                 {.virtual_time = true}));

  ScriptedPipeline unused({});
  EXPECT_THROW(async::run(run({}, unused.callable())), host::ValueError);
  EXPECT_THROW(async::run(run(cases(1), PipelineCallable{})), host::TypeError);
  EXPECT_TRUE(unused.questions.empty());
}

// A caller that handled a cancel of its own before the run: a case's own cancel is still that
// case's error, and a cancel of the caller still ends the run at once.
TEST(BenchmarkRun, ACallerThatHandledACancelBeforeGetsTheCasesOwnCancelAsItsError) {
  ScriptedPipeline own({"own cancel", {{"answer", "x"}}});
  const BenchmarkReport report =
      async::run(korvel::test_support::after_a_handled_cancel(run(cases(2), own.callable())));
  ASSERT_EQ(report.examples.size(), 2u);
  EXPECT_EQ(report.examples[0].error, "CancelledError: ");
  EXPECT_EQ(report.examples[1].error, std::nullopt);

  ScriptedPipeline waiting({"hang"});
  EXPECT_TRUE(async::run(korvel::test_support::cancelled_at_once_after_a_handled_cancel(
                             run(cases(1), waiting.callable()), 10.0),
                         {.virtual_time = true}));
}

TEST(BenchmarkRun, AnEmptyAnswerScoresZeroWithoutAnEmbeddingCall) {
  // Like the vendors' endpoints, this embedder refuses an empty input.
  auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
  embedder->vector_for = [](const std::string& text) {
    if (text.empty()) throw host::ValueError("input must not be empty");
    if (text == "Nice") throw host::RuntimeError("embedding endpoint down");
    return std::vector<double>{0.6, 0.8};
  };
  std::vector<GoldenExample> dataset = cases(3, {.expected_answer = "Paris"});
  dataset[2].expected_answer = "Nice";
  const BenchmarkReport report =
      run_over(dataset, {Value::object(), {{"answer", "Paris"}}, {{"answer", "Lyon"}}},
               {.embedder = embedder});
  EXPECT_EQ(embedder->texts, (Texts{"Paris", "Paris", "Lyon", "Nice"}));
  EXPECT_EQ(report.examples[0].sas, 0.0);
  EXPECT_EQ(report.examples[0].error, std::nullopt);
  EXPECT_EQ(report.examples[1].sas, 1.0);
  EXPECT_EQ(report.examples[2].error, "RuntimeError: embedding endpoint down");
  EXPECT_EQ(report.aggregates.at("mean_sas"), 0.5);
}

TEST(BenchmarkRun, AggregatesOnlyFiguresThatHaveData) {
  // Three traps (one refused), two answerable cases (one refused); only the first case has
  // expected ids, only the last two an expected answer.
  const std::string refusal = "INSUFFICIENT_EVIDENCE: not in the sources";
  std::vector<GoldenExample> dataset = cases(5);
  dataset[0].unanswerable = dataset[1].unanswerable = dataset[2].unanswerable = true;
  dataset[0].expected_source_ids = {"a"};
  dataset[3].expected_answer = "Paris";
  dataset[4].expected_answer = "Lyon";
  const std::vector<Value> outputs = {{{"answer", refusal}, {"source_ids", Value::array({"a"})}},
                                      {{"answer", "made up"}},
                                      {{"answer", "also made up"}},
                                      {{"answer", refusal}},
                                      {{"source_ids", Value::array({"b"})}}};
  auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
  const BenchmarkReport report = run_over(dataset, outputs, {.embedder = embedder});

  // The empty answer's similarity is 0.0 without a call; a case without an expected answer
  // embeds nothing.
  EXPECT_EQ(embedder->texts, (Texts{refusal, "Paris"}));
  EXPECT_EQ(report.examples[3].sas, 1.0);
  EXPECT_EQ(report.examples[4].sas, 0.0);
  EXPECT_EQ(report.examples[0].sas, std::nullopt);
  for (const ExampleReport& example : report.examples) {
    EXPECT_EQ(example.faithfulness, std::nullopt);
    EXPECT_EQ(example.context_relevance, std::nullopt);
  }
  EXPECT_EQ(
      keys_of(report.aggregates),
      (Texts{"example_count", "mean_hit_rate", "mean_mrr", "mean_average_precision", "mean_ndcg",
             "mean_precision_at_k", "mean_recall_at_k", "mean_exact_match", "mean_f1", "mean_sas",
             "refusal_rate", "unanswerable_answered_rate", "answerable_refusal_rate"}));
  EXPECT_EQ(report.aggregates.at("example_count"), 5.0);
  EXPECT_EQ(report.aggregates.at("mean_hit_rate"), 1.0);  // over the one case with expected ids
  EXPECT_EQ(report.aggregates.at("mean_exact_match"), 0.0);
  EXPECT_EQ(report.aggregates.at("mean_sas"), 0.5);
  EXPECT_EQ(report.aggregates.at("refusal_rate"), 2.0 / 5.0);
  EXPECT_EQ(report.aggregates.at("unanswerable_answered_rate"), 2.0 / 3.0);
  EXPECT_EQ(report.aggregates.at("answerable_refusal_rate"), 0.5);

  // A rate whose group is empty is left out, never written as 0.0.
  EXPECT_EQ(keys_of(run_over(cases(1, {.unanswerable = true}), {Value::object()}).aggregates),
            (Texts{"example_count", "refusal_rate", "unanswerable_answered_rate"}));
  EXPECT_EQ(keys_of(run_over(cases(1), {Value::object()}).aggregates),
            (Texts{"example_count", "refusal_rate", "answerable_refusal_rate"}));
}

TEST(BenchmarkRun, JudgesAskNothingWithoutContexts) {
  test_support::peers::ChatCompletionsPeer peer("sk-judge");
  auto provider = std::make_shared<providers::OpenAICompatibleProvider>(
      providers::OpenAICompatibleOptions{.api_key = "sk-judge", .base_url = peer.base_url()});
  const BenchmarkReport report =
      run_over(cases(2),
               {{{"answer", "Paris"}}, {{"answer", "Paris"}, {"contexts", Value::array({"", ""})}}},
               {.provider = provider});
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_EQ(report.examples[0].faithfulness, std::nullopt);
  EXPECT_EQ(report.examples[1].context_relevance, std::nullopt);
  EXPECT_FALSE(report.aggregates.contains("mean_faithfulness"));
}

}  // namespace
}  // namespace korvel::runtime::evaluation::harness
