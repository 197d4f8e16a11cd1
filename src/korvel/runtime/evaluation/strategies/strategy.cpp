#include "korvel/runtime/evaluation/strategies/strategy.hpp"

#include <algorithm>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::runtime::evaluation::strategies {

std::vector<types::EvaluationType> every_evaluation_type() {
  const auto members = host::members<types::EvaluationType>();
  return {members.begin(), members.end()};
}

async::Task<std::vector<types::EvaluationScore>> run_evaluator_pass(
    const types::EvaluationContext& context, const EvaluatorList& evaluators) {
  std::vector<types::EvaluationScore> scores;
  for (const auto& evaluator : evaluators) {
    // Registries store a null entry like any other; it fails the pass instead of the process.
    if (!evaluator) throw host::TypeError("evaluator must not be null");
    const auto served = evaluator->supported_types();
    if (std::find(served.begin(), served.end(), context.evaluation_type) == served.end()) continue;
    auto found = co_await evaluator->evaluate(context);
    if (scores.empty()) {
      scores = std::move(found);
      continue;
    }
    scores.insert(scores.end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));
  }
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::strategies
