#include "korvel/runtime/evaluation/harness/run.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/rag/grounding.hpp"
#include "korvel/runtime/evaluation/evaluators/context_relevance.hpp"
#include "korvel/runtime/evaluation/evaluators/faithfulness.hpp"

namespace korvel::runtime::evaluation::harness {
namespace {

struct PipelineOutput {
  std::string answer;
  std::vector<std::string> source_ids;
  std::vector<std::string> contexts;
};

// `value` as text, taken out of it when it is text already.
std::string take_text(Value& value) {
  if (value.is_string()) return std::move(value.get_ref<std::string&>());
  return host::str_form(value);
}

// The list under `key` of the output map, each item as text; absent is empty.
std::vector<std::string> texts_under(Value& output, const char* key) {
  std::vector<std::string> texts;
  const auto list = output.find(key);
  if (list == output.end()) return texts;
  if (!list->is_array()) {
    throw host::TypeError(
        fmt::format("pipeline output \"{}\" must be a list, not {}", key, host::type_name(*list)));
  }
  texts.reserve(list->size());
  for (Value& item : *list) texts.push_back(take_text(item));
  return texts;
}

// The entries the run reads, taken out of `output`.
PipelineOutput read_output(Value& output) {
  if (!output.is_object()) {
    throw host::TypeError(
        fmt::format("pipeline output must be a map, not {}", host::type_name(output)));
  }
  PipelineOutput read;
  if (const auto answer = output.find("answer"); answer != output.end()) {
    read.answer = take_text(*answer);
  }
  read.source_ids = texts_under(output, "source_ids");
  read.contexts = texts_under(output, "contexts");
  return read;
}

// What both judges see of one case: the answer, each context as a "content" result, and the
// question.
types::EvaluationContext judged_context(const std::string& question, PipelineOutput& output) {
  types::KnowledgeContext knowledge;
  knowledge.knowledge_results.reserve(output.contexts.size());
  for (std::string& text : output.contexts) {
    knowledge.knowledge_results.push_back(Value{{"content", std::move(text)}});
  }
  types::EvaluationContext context;
  context.response_context = types::ResponseContext{.response_content = output.answer};
  context.knowledge_context = std::move(knowledge);
  context.metadata = Value{{"question", question}};
  return context;
}

std::optional<double> first_score(const std::vector<types::EvaluationScore>& scores) {
  if (scores.empty()) return std::nullopt;
  return scores.front().score;
}

using ScoreField = std::optional<double> ExampleReport::*;

// The mean over the reports that hold the field, or none when none does.
std::optional<double> mean_of(const std::vector<ExampleReport>& reports, ScoreField field) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const ExampleReport& report : reports) {
    if (const std::optional<double>& value = report.*field) {
      sum += *value;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

double share(std::size_t part, std::size_t whole) {
  return static_cast<double>(part) / static_cast<double>(whole);
}

// `dataset` and `reports` pair up by position.
types::ScoreMap aggregates_of(const std::vector<GoldenExample>& dataset,
                              const std::vector<ExampleReport>& reports) {
  static constexpr std::pair<std::string_view, ScoreField> MEANS[] = {
      {"mean_hit_rate", &ExampleReport::hit_rate},
      {"mean_faithfulness", &ExampleReport::faithfulness},
      {"mean_context_relevance", &ExampleReport::context_relevance},
      {"mean_mrr", &ExampleReport::mrr},
      {"mean_average_precision", &ExampleReport::average_precision},
      {"mean_ndcg", &ExampleReport::ndcg},
      {"mean_precision_at_k", &ExampleReport::precision_at_k},
      {"mean_recall_at_k", &ExampleReport::recall_at_k},
      {"mean_exact_match", &ExampleReport::exact_match},
      {"mean_f1", &ExampleReport::f1},
      {"mean_sas", &ExampleReport::sas},
  };
  types::ScoreMap aggregates;
  aggregates.insert_or_assign("example_count", static_cast<double>(reports.size()));
  for (const auto& [key, field] : MEANS) {
    if (std::optional<double> mean = mean_of(reports, field)) {
      aggregates.insert_or_assign(std::string(key), *mean);
    }
  }
  // A failed case gave no answer to refuse or not: the rates count the others.
  std::size_t answered = 0;
  std::size_t refused = 0;
  std::size_t traps = 0;
  std::size_t traps_answered = 0;
  std::size_t answerable_refused = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (reports[i].error) continue;
    const bool trap = dataset[i].unanswerable;
    const bool refusal = reports[i].refused;
    ++answered;
    refused += refusal ? 1 : 0;
    traps += trap ? 1 : 0;
    traps_answered += trap && !refusal ? 1 : 0;
    answerable_refused += !trap && refusal ? 1 : 0;
  }
  if (answered > 0) aggregates.insert_or_assign("refusal_rate", share(refused, answered));
  if (traps > 0) {
    aggregates.insert_or_assign("unanswerable_answered_rate", share(traps_answered, traps));
  }
  if (const std::size_t answerable = answered - traps; answerable > 0) {
    aggregates.insert_or_assign("answerable_refusal_rate", share(answerable_refused, answerable));
  }
  return aggregates;
}

using Faithfulness = std::optional<evaluators::FaithfulnessEvaluator>;
using Relevance = std::optional<evaluators::ContextRelevanceEvaluator>;

// One case put to the pipeline and measured. The judges are the run's, shared by every case;
// all references outlive the awaiting call.
async::Task<ExampleReport> measure(const GoldenExample& example, const PipelineCallable& pipeline,
                                   Faithfulness& faithfulness, Relevance& relevance,
                                   const RunOptions& options) {
  Value output = co_await pipeline(example.question);
  PipelineOutput read = read_output(output);
  ExampleReport report{.question = example.question};
  if (faithfulness) {
    const types::EvaluationContext context = judged_context(example.question, read);
    report.faithfulness = first_score(co_await faithfulness->evaluate(context));
    report.context_relevance = first_score(co_await relevance->evaluate(context));
  }
  if (options.embedder && !example.expected_answer.empty()) {
    // An empty text has no direction: its similarity to anything is 0.0, and embedding endpoints
    // refuse an empty input.
    report.sas = 0.0;
    if (!read.answer.empty()) {
      const std::vector<double> answer = co_await options.embedder->embed(read.answer);
      const std::vector<double> expected =
          co_await options.embedder->embed(example.expected_answer);
      report.sas = internal::cosine(answer, expected);
    }
  }
  const internal::Ids& expected_ids = example.expected_source_ids;
  report.hit_rate = internal::hit_rate(read.source_ids, expected_ids);
  report.mrr = internal::reciprocal_rank(read.source_ids, expected_ids);
  report.average_precision = internal::average_precision(read.source_ids, expected_ids);
  report.ndcg = internal::ndcg(read.source_ids, expected_ids, example.expected_relevance);
  report.precision_at_k = internal::precision_at_k(read.source_ids, expected_ids, options.k);
  report.recall_at_k = internal::recall_at_k(read.source_ids, expected_ids, options.k);
  report.exact_match = internal::exact_match(read.answer, example.expected_answer);
  report.f1 = internal::token_f1(read.answer, example.expected_answer);
  report.refused = rag::is_refusal(read.answer);
  report.answer = std::move(read.answer);
  report.source_ids = std::move(read.source_ids);
  co_return report;
}

}  // namespace

async::Task<BenchmarkReport> run(std::vector<GoldenExample> dataset, PipelineCallable pipeline,
                                 RunOptions options) {
  if (!pipeline) throw host::TypeError("pipeline must not be null");
  // An empty set has no refusal rate; refusing it keeps every report's aggregates complete.
  if (dataset.empty()) throw host::ValueError("cannot run a benchmark over an empty dataset");
  Faithfulness faithfulness;
  Relevance relevance;
  if (options.provider) {
    faithfulness.emplace(options.provider);
    relevance.emplace(options.provider);
  }

  std::vector<ExampleReport> reports;
  reports.reserve(dataset.size());
  for (const GoldenExample& example : dataset) {
    const auto failed = [&](std::string error) {
      reports.push_back(ExampleReport{.question = example.question, .error = std::move(error)});
    };
    async::CancelMark mark;
    try {
      ExampleReport measured =
          co_await measure(example, pipeline, faithfulness, relevance, options);
      reports.push_back(std::move(measured));
    } catch (const std::exception& error) {
      failed(host::class_name_of(error) + ": " + error.what());
    } catch (const async::CancelledError& cancelled) {
      if (mark.caller_cancelled()) throw;  // the caller's cancel ends the benchmark
      failed(std::string(cancelled.class_name()) + ": " + cancelled.message());
    }
  }
  types::ScoreMap aggregates = aggregates_of(dataset, reports);
  co_return BenchmarkReport{.examples = std::move(reports), .aggregates = std::move(aggregates)};
}

}  // namespace korvel::runtime::evaluation::harness
