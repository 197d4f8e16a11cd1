// The evaluation area's hot paths: the heuristic evaluators over one filled context, the judge
// reply reader, the faithfulness judge in process (an instant model) and over loopback beside the
// same prompt through the provider alone (its floor), the result history at two sizes, one
// whole evaluation through the facade beside the copy of its passages (its floor), and the
// offline benchmark's per-case measures, golden file loader (beside the JSON reader alone over
// the same lines, its floor) and whole run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/lines.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/runtime/evaluation/evaluators/evaluators.hpp"
#include "korvel/runtime/evaluation/evaluators/llm_judge.hpp"
#include "korvel/runtime/evaluation/harness.hpp"
#include "korvel/runtime/evaluation/history/manager.hpp"
#include "korvel/runtime/evaluation/runtime.hpp"
#include "peers/chat_completions_peer.hpp"

namespace {

namespace evaluation = korvel::runtime::evaluation;
namespace evaluators = korvel::runtime::evaluation::evaluators;
namespace providers = korvel::providers;
namespace types = korvel::runtime::evaluation::types;
using korvel::Value;
using korvel::async::Task;

// Every section the nine heuristic evaluators read, filled, so each gives all its scores.
types::EvaluationContext filled_context() {
  types::EvaluationContext context;
  context.execution_id = "run-1";
  context.execution_result = {.output = {{"response", "Paris is the capital of France."}},
                              .duration_ms = 1234.0,
                              .metadata = {{"tokens", 500}, {"cached", true}, {"model", "m"}}};
  context.goal_context = types::GoalContext{.goal_status = "completed",
                                            .goal_metrics = {{"steps", 0.8}, {"retries", 1}}};
  context.knowledge_context = types::KnowledgeContext{
      .knowledge_queries = {"capital of France"},
      .knowledge_results = {{{"content", "Paris is the capital."}, {"relevance", 0.9}}},
      .knowledge_metrics = {{"hit_rate", 0.9}}};
  context.response_context =
      types::ResponseContext{.response_id = "response-1",
                             .response_content = "Paris is the capital of France, on the Seine.",
                             .response_quality = 0.9,
                             .response_metrics = {{"coherence", 0.8}, {"grounded", true}}};
  context.plan_context =
      types::PlanContext{.plan_id = "plan-1",
                         .plan_content = "1. Look up the capital. 2. Check a source. 3. Answer.",
                         .plan_quality = 0.7,
                         .plan_metrics = {{"steps", 3}, {"revised", false}}};
  context.tool_context =
      types::ToolContext{.tool_calls = {{{"name", "search"}}, {{"name", "fetch"}}},
                         .tool_results = {{{"success", true}}, {{"success", false}}},
                         .tool_metrics = {{"calls", 2}, {"latency_ms", 40.5}}};
  context.memory_context =
      types::MemoryContext{.memory_operations = {{{"op", "read"}}, {{"op", "write"}}},
                           .memory_results = {{{"success", true}}, {{"success", true}}},
                           .memory_metrics = {{"hits", 1}, {"hit_rate", 0.5}}};
  context.metadata = {{"human_feedback_score", 0.9}, {"human_rating", 4}};
  return context;
}

Task<void> heuristic_loop(benchmark::State& state, const types::EvaluationContext& context) {
  std::vector<std::unique_ptr<korvel::runtime::evaluation::interfaces::EvaluatorInterface>> all;
  all.push_back(std::make_unique<evaluators::AutomaticEvaluator>());
  all.push_back(std::make_unique<evaluators::GoalEvaluator>());
  all.push_back(std::make_unique<evaluators::HumanFeedbackEvaluator>());
  all.push_back(std::make_unique<evaluators::KnowledgeQualityEvaluator>());
  all.push_back(std::make_unique<evaluators::MemoryQualityEvaluator>());
  all.push_back(std::make_unique<evaluators::ToolResultEvaluator>());
  all.push_back(std::make_unique<evaluators::ResponseEvaluator>());
  all.push_back(std::make_unique<evaluators::PlanEvaluator>());
  all.push_back(std::make_unique<evaluators::WorkflowEvaluator>());
  std::size_t scores = 0;
  for (auto _ : state) {
    for (auto& evaluator : all) {
      auto produced = co_await evaluator->evaluate(context);
      scores += produced.size();
      benchmark::DoNotOptimize(produced);
    }
  }
  state.counters["scores"] =
      benchmark::Counter(static_cast<double>(scores), benchmark::Counter::kAvgIterations);
}

void BM_HeuristicEvaluators(benchmark::State& state) {
  const types::EvaluationContext context = filled_context();
  korvel::async::run(heuristic_loop(state, context));
}
BENCHMARK(BM_HeuristicEvaluators);

// Eight judge replies of about 275 bytes each: labelled, fractional, percent, bare, none.
std::vector<std::string> judge_replies() {
  const std::string filler(220, 'x');
  std::vector<std::string> replies{
      "score=0.85",
      "After weighing the passages, " + filler + " Score: 0.7",
      "Rating = 7/10. " + filler,
      filler + " relevance: 85%",
      "I would give it 3/5 because " + filler,
      "Faithfulness score: 0.9 " + filler,
      "Step 2. Score: 4/0 " + filler,
      "The answer is fully supported. " + filler,
  };
  replies[0] += " " + std::string(264, 'y');
  return replies;
}

void BM_ParseJudgeScore(benchmark::State& state) {
  const std::vector<std::string> replies = judge_replies();
  std::size_t bytes = 0;
  for (const auto& reply : replies) bytes += reply.size();
  for (auto _ : state) {
    for (const auto& reply : replies) {
      benchmark::DoNotOptimize(evaluators::parse_judge_score_or_none(reply));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(replies.size()));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ParseJudgeScore);

// A model that answers at once, so only the judge's own work is measured.
class InstantJudgeModel : public providers::LLMProvider {
 protected:
  Task<std::string> do_complete(std::string, providers::CompleteOptions) override {
    co_return "score=0.85";
  }
  korvel::async::Generator<std::string> do_stream(std::string, providers::StreamOptions) override {
    co_return;
  }
  Task<providers::Embedding> do_embed(std::string) override { co_return {}; }
};

// Five passages of about 1 KB, an answer and a question.
types::EvaluationContext judged_context() {
  types::EvaluationContext context;
  context.execution_id = "run-1";
  context.response_context = types::ResponseContext{.response_content = "Paris is the capital."};
  std::vector<Value> passages;
  for (int i = 0; i < 5; ++i) {
    std::string text = "Passage " + std::to_string(i) + ": ";
    while (text.size() < 1024) text += "Paris is the capital and largest city of France. ";
    passages.push_back({{"content", text}});
  }
  context.knowledge_context = types::KnowledgeContext{.knowledge_results = std::move(passages)};
  context.metadata = {{"question", "What is the capital of France?"}};
  return context;
}

Task<void> judge_loop(benchmark::State& state, evaluators::FaithfulnessEvaluator& judge,
                      const types::EvaluationContext& context) {
  for (auto _ : state) {
    auto scores = co_await judge.evaluate(context);
    if (scores.size() != 1) state.SkipWithError("the judge gave no score");
    benchmark::DoNotOptimize(scores);
  }
}

void BM_FaithfulnessJudgeInProcess(benchmark::State& state) {
  evaluators::FaithfulnessEvaluator judge(std::make_shared<InstantJudgeModel>());
  const types::EvaluationContext context = judged_context();
  korvel::async::run(judge_loop(state, judge, context));
}
BENCHMARK(BM_FaithfulnessJudgeInProcess);

const std::string kJudgeReply =
    R"({"id": "c", "choices": [{"index": 0, "finish_reason": "stop", "message": {"role": )"
    R"("assistant", "content": "score=0.85"}}], "usage": {"prompt_tokens": 1400, )"
    R"("completion_tokens": 5, "total_tokens": 1405}})";

std::shared_ptr<providers::OpenAICompatibleProvider> loopback_model(
    korvel::test_support::peers::ChatCompletionsPeer& peer) {
  peer.forget_requests();
  peer.answer_always({.body = kJudgeReply});
  return std::make_shared<providers::OpenAICompatibleProvider>(
      providers::OpenAICompatibleOptions{.api_key = "sk-bench", .base_url = peer.base_url()});
}

void BM_FaithfulnessJudgeLoopback(benchmark::State& state) {
  korvel::test_support::peers::ChatCompletionsPeer peer("sk-bench");
  evaluators::FaithfulnessEvaluator judge(loopback_model(peer));
  const types::EvaluationContext context = judged_context();
  korvel::async::run(judge_loop(state, judge, context));
}
BENCHMARK(BM_FaithfulnessJudgeLoopback)->UseRealTime();

// The floor: the prompt the judge sends (captured from it), through the provider alone.
class PromptCapture : public InstantJudgeModel {
 public:
  std::string prompt;

 protected:
  Task<std::string> do_complete(std::string sent, providers::CompleteOptions) override {
    prompt = std::move(sent);
    co_return "score=0.85";
  }
};

Task<void> provider_loop(benchmark::State& state, providers::LLMProvider& model,
                         std::string prompt) {
  for (auto _ : state) {
    std::string reply =
        co_await model.complete(prompt, Value{{"temperature", 0.0}, {"max_tokens", 1024}});
    benchmark::DoNotOptimize(reply);
  }
}

void BM_ProviderCompleteLoopback(benchmark::State& state) {
  auto capture = std::make_shared<PromptCapture>();
  evaluators::FaithfulnessEvaluator capturing(capture);
  const types::EvaluationContext context = judged_context();
  korvel::async::run(capturing.evaluate(context));
  korvel::test_support::peers::ChatCompletionsPeer peer("sk-bench");
  auto model = loopback_model(peer);
  korvel::async::run(provider_loop(state, *model, capture->prompt));
}
BENCHMARK(BM_ProviderCompleteLoopback)->UseRealTime();

// A history of `total` results: one execution with 200 of them (every other one a response),
// the rest spread over executions of 100.
std::vector<types::EvaluationResultPtr> history_results(std::int64_t total) {
  std::vector<types::EvaluationResultPtr> results;
  results.reserve(static_cast<std::size_t>(total));
  for (std::int64_t i = 0; i < total; ++i) {
    const bool target = i % (total / 200) == 0 && i / (total / 200) < 200;
    results.push_back(std::make_shared<types::EvaluationResult>(types::EvaluationResult{
        .evaluation_id = "e-" + std::to_string(i),
        .execution_id = target ? "target" : "run-" + std::to_string(i % (total / 100 + 1)),
        .evaluation_type = (i / (total / 200)) % 2 == 0 ? types::EvaluationType::RESPONSE
                                                        : types::EvaluationType::AUTOMATIC}));
  }
  return results;
}

void BM_EvaluationHistory(benchmark::State& state) {
  evaluation::history::InMemoryEvaluationHistoryManager history;
  for (auto& result : history_results(state.range(0))) history.store(std::move(result));
  for (auto _ : state) {
    auto listed = history.list_by_execution("target", types::EvaluationType::RESPONSE, 100);
    if (listed.size() != 100) state.SkipWithError("the listing is not 100 results");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_EvaluationHistory)->Arg(1000)->Arg(100000);

// Building a result with its id and storing it, into a history that already holds `total`.
void BM_EvaluationHistoryStore(benchmark::State& state) {
  evaluation::history::InMemoryEvaluationHistoryManager history;
  const std::int64_t total = state.range(0);
  for (auto& result : history_results(total)) history.store(std::move(result));
  std::vector<std::string> ids;
  for (std::int64_t i = 0; i < total; ++i) ids.push_back("new-" + std::to_string(i));
  std::size_t next = 0;
  for (auto _ : state) {
    history.store(std::make_shared<types::EvaluationResult>(
        types::EvaluationResult{.evaluation_id = ids[next], .execution_id = "stored"}));
    if (++next == ids.size()) next = 0;
  }
}
BENCHMARK(BM_EvaluationHistoryStore)->Arg(1000)->Arg(100000);

// A benchmark run over `count` cases, every tenth one unanswerable: an instant pipeline (its
// output built beforehand: a 40-word answer, 20 ranked ids, three 200-byte contexts), instant
// judges and an instant 384-dimension embedder, so only the run's own work is measured.
namespace harness = korvel::runtime::evaluation::harness;

class InstantEmbedder : public korvel::embedding::EmbeddingProvider {
 public:
  Task<std::vector<double>> embed(std::string text) override {
    co_return text.empty() ? zeros_ : vector_;
  }
  Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    co_return std::vector<std::vector<double>>(texts.size(), vector_);
  }
  std::int64_t dimensions() const override { return 384; }

 private:
  std::vector<double> vector_ = std::vector<double>(384, 0.05);
  std::vector<double> zeros_ = std::vector<double>(384, 0.0);
};

std::string words(int count, const std::string& stem) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + stem + std::to_string(i % 13);
  return text;
}

Task<Value> instant_answer(const Value* output, std::string) { co_return *output; }

Task<void> benchmark_run_loop(benchmark::State& state,
                              const std::vector<harness::GoldenExample>& dataset,
                              harness::PipelineCallable pipeline, harness::RunOptions options) {
  for (auto _ : state) {
    harness::BenchmarkReport report = co_await harness::run(dataset, pipeline, options);
    if (report.examples.size() != dataset.size()) state.SkipWithError("a case went missing");
    benchmark::DoNotOptimize(report);
  }
}

void BM_BenchmarkRun(benchmark::State& state) {
  std::vector<harness::GoldenExample> dataset;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    harness::GoldenExample example{.question = "Question " + std::to_string(i) + "?"};
    if (i % 10 == 9) {
      example.unanswerable = true;
    } else {
      example.expected_answer = words(12, "gold");
      example.expected_source_ids = {"doc-1", "doc-4", "doc-9", "doc-15", "doc-30"};
    }
    dataset.push_back(std::move(example));
  }
  Value ids = Value::array();
  for (int rank = 0; rank < 20; ++rank) ids.push_back("doc-" + std::to_string(rank * 2));
  Value contexts = Value::array();
  for (int i = 0; i < 3; ++i) contexts.push_back(words(28, "passage"));
  const Value output{{"answer", words(40, "gold")}, {"source_ids", ids}, {"contexts", contexts}};
  harness::PipelineCallable pipeline = [&output](std::string question) {
    return instant_answer(&output, std::move(question));
  };
  korvel::async::run(benchmark_run_loop(state, dataset, std::move(pipeline),
                                        {.provider = std::make_shared<InstantJudgeModel>(),
                                         .embedder = std::make_shared<InstantEmbedder>()}));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["per_example"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BenchmarkRun)->Arg(1000)->Unit(benchmark::kMillisecond);

// A RESPONSE request with an answer and five passages of about 1 KB, through a default facade
// (rule-based strategy, nine heuristic evaluators). The budget is lifted so every run is
// admitted, and a fresh facade replaces the filled one every 10000 runs, outside the timing, so
// the stored results do not grow without bound.
types::EvaluationRequest response_request() {
  std::vector<Value> passages;
  for (int i = 0; i < 5; ++i) {
    std::string text = "Passage " + std::to_string(i) + ": ";
    while (text.size() < 1024) text += "Paris is the capital and largest city of France. ";
    passages.emplace_back(std::move(text));
  }
  return {.execution_id = "run-1",
          .execution_result = {.output = {{"response",
                                           "Paris is the capital of France, on the Seine; it has "
                                           "been the seat of government for centuries."},
                                          {"contexts", std::move(passages)}}},
          .evaluation_type = types::EvaluationType::RESPONSE};
}

std::unique_ptr<evaluation::EvaluationRuntime> unlimited_facade() {
  return std::make_unique<evaluation::EvaluationRuntime>(evaluation::EvaluationRuntimeOptions{
      .policy_manager = std::make_shared<evaluation::policies::InMemoryEvaluationPolicyManager>(
          std::make_shared<types::EvaluationPolicies>(types::EvaluationPolicies{
              .max_evaluations = std::numeric_limits<std::int64_t>::max()}))});
}

// Each run is handed its own copy of the request, made beforehand, as a caller that builds a
// request per evaluation moves it in.
Task<void> facade_loop(benchmark::State& state, const types::EvaluationRequest& request) {
  constexpr std::size_t kRunsPerFacade = 10000;
  std::unique_ptr<evaluation::EvaluationRuntime> facade;
  std::vector<types::EvaluationRequest> requests;
  for (auto _ : state) {
    if (requests.empty()) {
      state.PauseTiming();
      facade = unlimited_facade();
      requests.assign(kRunsPerFacade, request);
      state.ResumeTiming();
    }
    types::EvaluationResultPtr result = co_await facade->evaluate(std::move(requests.back()));
    requests.pop_back();
    if (result->status != types::EvaluationStatus::COMPLETED) {
      state.SkipWithError("the evaluation did not complete");
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_EvaluationRuntimeEvaluate(benchmark::State& state) {
  const types::EvaluationRequest request = response_request();
  korvel::async::run(facade_loop(state, request));
}
BENCHMARK(BM_EvaluationRuntimeEvaluate);

// The floor of one evaluation: the copy the context must make of the five passages (each into
// its own {"content": ...} map, the output itself staying whole), with bare JSON values.
void BM_FivePassagesCopyFloor(benchmark::State& state) {
  const types::EvaluationRequest request = response_request();
  const Value& contexts = request.execution_result.output["contexts"];
  for (auto _ : state) {
    std::vector<Value> results;
    results.reserve(contexts.size());
    for (const Value& passage : contexts) {
      Value& entry = results.emplace_back(Value::object());
      entry["content"] = passage;
    }
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_FivePassagesCopyFloor);

// One case as the run measures it: 20 retrieved ids against 5 expected and graded, a 40-word
// answer against a 40-word expected answer, and two 384-dimension embeddings.
void BM_BenchmarkMeasures(benchmark::State& state) {
  namespace measures = evaluation::harness::internal;
  measures::Ids retrieved;
  for (int i = 0; i < 20; ++i) retrieved.push_back("doc-" + std::to_string(i * 3));
  const measures::Ids expected = {"doc-0", "doc-9", "doc-30", "doc-31", "doc-57"};
  const measures::Grades graded = {
      {"doc-0", 3}, {"doc-9", 2}, {"doc-30", 2}, {"doc-31", 1}, {"doc-57", 1}};
  const std::string answer =
      "The capital of France is Paris, a city on the Seine with about two million people. It "
      "has been the seat of the French government for centuries and hosts the Louvre, the "
      "Eiffel Tower and Notre-Dame in its old centre.";
  const std::string expected_answer =
      "Paris is the capital of France; it lies on the Seine, has about two million inhabitants, "
      "has housed the French government for centuries and is home to the Louvre and the Eiffel "
      "Tower in its old centre, too.";
  std::vector<double> a(384);
  std::vector<double> b(384);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = std::sin(static_cast<double>(i));
    b[i] = std::cos(static_cast<double>(i) * 0.5);
  }
  const std::optional<measures::Grades> grades = graded;
  for (auto _ : state) {
    benchmark::DoNotOptimize(measures::hit_rate(retrieved, expected));
    benchmark::DoNotOptimize(measures::reciprocal_rank(retrieved, expected));
    benchmark::DoNotOptimize(measures::average_precision(retrieved, expected));
    benchmark::DoNotOptimize(measures::ndcg(retrieved, expected, grades));
    benchmark::DoNotOptimize(measures::precision_at_k(retrieved, expected, 10));
    benchmark::DoNotOptimize(measures::recall_at_k(retrieved, expected, 10));
    benchmark::DoNotOptimize(measures::exact_match(answer, expected_answer));
    benchmark::DoNotOptimize(measures::token_f1(answer, expected_answer));
    benchmark::DoNotOptimize(measures::cosine(a, b));
  }
}
BENCHMARK(BM_BenchmarkMeasures);

// A golden file of `count` cases of about 365 bytes each, every member present.
class GoldenFile {
 public:
  explicit GoldenFile(std::int64_t count)
      : path_(std::filesystem::temp_directory_path() /
              ("korvel-golden-bench-" + korvel::host::uuid4() + ".jsonl")) {
    std::ofstream out(path_, std::ios::binary);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      out << R"({"question": "Which river flows through the capital city named in case )" << n
          << R"(?", "expected_answer": "The Seine flows through Paris, the capital of France, )"
          << R"(from east to west.", "expected_source_ids": ["doc-)" << n << R"(", "doc-)" << i + 1
          << R"(", 17], "unanswerable": false, "metadata": {"topic": "geography", )"
          << R"("difficulty": "medium"}, "expected_relevance": {"doc-)" << n << R"(": 3, "doc-)"
          << i + 1 << R"(": 1}})"
          << "\n";
    }
  }
  ~GoldenFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::int64_t bytes() const {
    return static_cast<std::int64_t>(std::filesystem::file_size(path_));
  }

 private:
  std::filesystem::path path_;
};

void BM_LoadGoldenDataset(benchmark::State& state) {
  const GoldenFile file(state.range(0));
  for (auto _ : state) {
    auto examples = evaluation::harness::load_golden_dataset(file.path());
    if (examples.size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the data set lost cases");
    }
    benchmark::DoNotOptimize(examples);
  }
  state.SetBytesProcessed(state.iterations() * file.bytes());
}
BENCHMARK(BM_LoadGoldenDataset)->Arg(10000)->Unit(benchmark::kMillisecond);

// The floor: the JSON reader alone over the lines of the same file, already split, its values
// kept in a list as the loader keeps its cases.
void BM_GoldenLinesJsonLoads(benchmark::State& state) {
  const GoldenFile file(state.range(0));
  std::ifstream in(file.path(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::vector<std::string> lines = korvel::host::unicode::splitlines(text);
  for (auto _ : state) {
    std::vector<Value> rows;
    rows.reserve(lines.size());
    for (const std::string& line : lines) rows.push_back(korvel::json_loads(line));
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(state.iterations() * file.bytes());
}
BENCHMARK(BM_GoldenLinesJsonLoads)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
