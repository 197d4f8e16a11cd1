#include "korvel/runtime/evaluation/strategies/composite.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"

namespace korvel::runtime::evaluation::strategies {

CompositeStrategy::CompositeStrategy(StrategyList strategies)
    : strategies_(strategies && !strategies->empty()
                      ? std::move(strategies)
                      : std::make_shared<std::vector<StrategyPtr>>()) {}

std::string CompositeStrategy::name() const { return "composite"; }

std::vector<types::EvaluationType> CompositeStrategy::supported_types() const {
  return every_evaluation_type();
}

async::Task<std::vector<types::EvaluationScore>> CompositeStrategy::execute(
    const types::EvaluationContext& context, const EvaluatorList& evaluators) {
  // Walked by index with each entry held for its run: the owner may grow the list meanwhile.
  const std::vector<StrategyPtr>& held = *strategies_;
  std::vector<types::EvaluationScore> scores;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const StrategyPtr strategy = held[i];
    if (!strategy) throw host::TypeError("sub-strategy must not be null");
    auto found = co_await strategy->execute(context, evaluators);
    scores.insert(scores.end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));
  }
  if (scores.empty()) co_return scores;
  double sum = 0.0;
  for (const auto& score : scores) sum += score.score;
  const double mean = sum / static_cast<double>(scores.size());
  const auto held_count = static_cast<std::int64_t>(held.size());
  const auto total = static_cast<std::int64_t>(scores.size());
  scores.push_back({.score_id = host::uuid4(),
                    .metric_name = "composite_aggregate",
                    .score = mean,
                    .weight = 1.0,
                    .normalized_score = mean,
                    .confidence = 0.7,
                    .reasoning = fmt::format("Composite aggregate from {} strategies", held_count),
                    .metadata = {{"strategy_count", held_count}, {"total_scores", total}}});
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::strategies
