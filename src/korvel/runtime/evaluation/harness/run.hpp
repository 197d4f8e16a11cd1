// The benchmark run: every question of a golden data set put to a retrieval-and-answer pipeline,
// one after another, and every answer measured against its case.
//
// Per case the run reads the pipeline's answer, ranked source ids and contexts; asks the two
// model-as-judge evaluators (faithfulness, context relevance) when a judge model is given;
// embeds the answer and the expected answer when an embedder is given and the case has an
// expected answer; and computes the retrieval and answer measures and the refusal flag. The
// report holds one `ExampleReport` per case and the aggregates.
//
//   PipelineCallable pipeline = answer_with_my_rag;  // Task<Value>(std::string question)
//   BenchmarkReport report = co_await run(load_golden_dataset("golden.jsonl"), pipeline,
//                                         {.provider = judge_model, .embedder = embedder, .k = 5});
//   const double* hits = report.aggregates.get("mean_hit_rate");  // null: no case expects ids
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/async/task.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/evaluation/harness.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::harness {

// The pipeline under test: a question in, a map out. The run reads "answer" (the answer),
// "source_ids" (a list of the retrieved sources' ids, best first) and "contexts" (a list of the
// texts the answer was generated from); an absent entry is empty, any other entry is ignored.
// Every value read becomes text by its plain text form: 17 → "17", true → "True", null → "None".
using PipelineCallable = std::function<async::Task<Value>(std::string)>;

// The outcome of one case. A score that does not apply to the case, or was not measured, is
// none, never 0.0.
struct ExampleReport {
  std::string question{};
  std::string answer{};
  std::vector<std::string> source_ids{};
  std::optional<double> hit_rate{};
  std::optional<double> faithfulness{};
  std::optional<double> context_relevance{};
  std::optional<double> mrr{};
  std::optional<double> average_precision{};
  std::optional<double> ndcg{};
  std::optional<double> precision_at_k{};
  std::optional<double> recall_at_k{};
  std::optional<double> exact_match{};
  std::optional<double> f1{};
  std::optional<double> sas{};  // the cosine of the answer's and the expected answer's vectors
  bool refused = false;         // the answer begins with the refusal marker
  // What ended this case before it was measured ("RuntimeError: retrieval down"), with every
  // score none; none when the case ran whole.
  std::optional<std::string> error{};

  bool operator==(const ExampleReport&) const = default;
};
BOOST_DESCRIBE_STRUCT(ExampleReport, (),
                      (question, answer, source_ids, hit_rate, faithfulness, context_relevance, mrr,
                       average_precision, ndcg, precision_at_k, recall_at_k, exact_match, f1, sas,
                       refused, error))

// The reports, one per case in data-set order, and the aggregates in this order:
// "example_count"; "mean_" and the field name for hit_rate, faithfulness, context_relevance, mrr,
// average_precision, ndcg, precision_at_k, recall_at_k, exact_match, f1 and sas, each the mean
// over the reports that have that value and absent when none has; "refusal_rate";
// "unanswerable_answered_rate" (unanswerable cases not refused, over those cases) and
// "answerable_refusal_rate" (other cases refused, over those cases), each absent when its group
// is empty. The three rates are taken over the cases that did not fail. An absent key means the
// figure has no data.
struct BenchmarkReport {
  std::vector<ExampleReport> examples{};
  types::ScoreMap aggregates{};

  bool operator==(const BenchmarkReport&) const = default;
};
BOOST_DESCRIBE_STRUCT(BenchmarkReport, (), (examples, aggregates))

// The optional collaborators of a run; each is used one call at a time.
struct RunOptions {
  // The judge model; none runs no judge, and every faithfulness and context relevance is none.
  std::shared_ptr<providers::LLMProvider> provider{};
  // With one, a case with an expected answer gets its answer similarity `sas`.
  std::shared_ptr<embedding::EmbeddingProvider> embedder{};
  // The cut-off of precision and recall at k (a negative k drops that many from the end); none
  // looks at every returned id.
  std::optional<std::int64_t> k{};
};

// Runs the cases of `dataset` in order, each call awaited before the next, and reports them.
// An empty answer has the similarity of an empty text, 0.0, without an embedding call. A judge
// whose model call fails or whose reply holds no score leaves that score none. A case that fails
// otherwise is reported with its `error` and the run goes on: what the pipeline or the embedder
// raises; TypeError for an output that is not a map or whose "source_ids" or "contexts" is not a
// list; ValueError for an answer that is not UTF-8. The run itself raises TypeError for a null
// `pipeline` and ValueError for an empty `dataset` (it has no refusal rate). A CancelledError a
// case raised while nobody cancelled the run is that case's error, "CancelledError: <message>";
// a cancel of the run passes through.
async::Task<BenchmarkReport> run(std::vector<GoldenExample> dataset, PipelineCallable pipeline,
                                 RunOptions options = {});

}  // namespace korvel::runtime::evaluation::harness
