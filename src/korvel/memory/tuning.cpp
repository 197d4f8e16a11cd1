#include "korvel/memory/tuning.hpp"

#include <array>
#include <random>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/memory/feedback.hpp"
#include "korvel/memory/internal/rounding.hpp"
#include "korvel/memory/planner.hpp"
#include "korvel/memory/scoring.hpp"

namespace korvel::memory {

namespace {

constexpr std::array<const char*, 5> WEIGHT_KEYS = {
    "entity_weight", "concept_weight", "keyword_weight", "recency_weight", "importance_weight"};

bool is_positive(FeedbackType type) {
  return type == FeedbackType::RELEVANT || type == FeedbackType::PARTIALLY_RELEVANT;
}

bool is_negative(FeedbackType type) {
  return type == FeedbackType::NOT_RELEVANT || type == FeedbackType::INCORRECT ||
         type == FeedbackType::OUTDATED;
}

std::string query_of(const Feedback& judgement) {
  if (!judgement.metadata.is_object()) return {};
  const auto it = judgement.metadata.find("query");
  if (it == judgement.metadata.end() || !truthy(*it)) return {};
  return host::str_form(*it);
}

}  // namespace

// The comparisons of one query: its plan, its distinct judged records, (positive, negative)
// pairs of indices into them, and a scorer fitted on the records once per run (fitting does not
// depend on the weights). Records are scored once per weight set, not once per pair.
struct ScoringPolicyTuner::QueryGroup {
  MemoryPlan plan;
  std::vector<backend::RecordRef> records;
  std::vector<Scorable> views;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  CompositeScorer scorer{};
  std::vector<double> scores{};
};

Value TuningReport::to_dict() const {
  return {{"tenant", tenant},
          {"evaluated_pairs", evaluated_pairs},
          {"baseline_accuracy", baseline_accuracy},
          {"best_accuracy", best_accuracy},
          {"adopted", adopted},
          {"weights", weights ? *weights : Value()},
          {"reason", reason}};
}

ScoringPolicyTuner::ScoringPolicyTuner(std::shared_ptr<MemoryReadRepository> read_repo,
                                       std::shared_ptr<backend::MemoryBackend> feedback_source,
                                       std::shared_ptr<backend::MemoryBackend> policy_store,
                                       TunerOptions options)
    : read_repo_(std::move(read_repo)),
      feedback_source_(std::move(feedback_source)),
      policy_store_(std::move(policy_store)),
      options_(options) {}

async::Task<TuningReport> ScoringPolicyTuner::tune(std::string tenant) {
  std::vector<QueryGroup> groups = co_await build_pairs(tenant);
  std::int64_t pair_count = 0;
  for (const auto& group : groups) pair_count += static_cast<std::int64_t>(group.pairs.size());
  const Value incumbent_weights = co_await incumbent(tenant);
  const double baseline = pair_count > 0 ? accuracy(incumbent_weights, groups, pair_count) : 0.0;
  TuningReport report{.tenant = tenant,
                      .evaluated_pairs = pair_count,
                      .baseline_accuracy = baseline,
                      .best_accuracy = baseline};
  if (pair_count < options_.min_pairs) {
    report.reason = fmt::format("insufficient evidence: {} labeled pairs < min_pairs {}",
                                pair_count, options_.min_pairs);
    co_return report;
  }
  Value best = incumbent_weights;
  double best_accuracy = baseline;
  for (Value& candidate : candidates()) {
    const double candidate_accuracy = accuracy(candidate, groups, pair_count);
    // Ties keep the earlier holder: the weights in force win every tie.
    if (candidate_accuracy > best_accuracy) {
      best = std::move(candidate);
      best_accuracy = candidate_accuracy;
    }
  }
  report.best_accuracy = best_accuracy;
  if (best_accuracy < baseline + options_.margin) {
    report.reason = fmt::format("incumbent holds: best {:.3f} < baseline {:.3f} + margin {}",
                                best_accuracy, baseline, host::repr_float(options_.margin));
    co_return report;
  }
  co_await policy_store_->put_scoring_policy(tenant, best);
  report.adopted = true;
  report.weights = std::move(best);
  report.reason = "adopted";
  co_return report;
}

async::Task<std::vector<ScoringPolicyTuner::QueryGroup>> ScoringPolicyTuner::build_pairs(
    const std::string& tenant) {
  const std::vector<Feedback> feedback =
      co_await feedback_source_->list_feedback(tenant, {.limit = UNCAPPED_FEEDBACK_FETCH});
  struct Bucket {
    std::string query;
    std::set<std::string> positives;
    std::set<std::string> negatives;
  };
  std::vector<Bucket> buckets;
  host::TextHashMap<std::size_t> bucket_of;
  for (const Feedback& judgement : feedback) {
    std::string query = query_of(judgement);
    if (query.empty()) continue;
    auto [it, fresh] = bucket_of.try_emplace(query, buckets.size());
    if (fresh) buckets.push_back({.query = std::move(query)});
    Bucket& bucket = buckets[it->second];
    if (is_positive(judgement.type)) {
      bucket.positives.insert(judgement.result_id);
    } else if (is_negative(judgement.type)) {
      bucket.negatives.insert(judgement.result_id);
    }
  }

  const MemoryRulePlanner planner;
  std::vector<QueryGroup> groups;
  for (const Bucket& bucket : buckets) {
    std::set<std::string> ids = bucket.positives;
    ids.insert(bucket.negatives.begin(), bucket.negatives.end());
    const auto found =
        co_await read_repo_->get_batch(std::vector<std::string>(ids.begin(), ids.end()), tenant);
    host::TextHashMap<backend::RecordRef> by_id;
    for (const auto& record : found) {
      if (record) by_id[record->id] = record;
    }
    QueryGroup group{.plan = planner.plan_now(bucket.query, Value::object())};
    host::TextHashMap<std::size_t> index_of;
    const auto index = [&](const backend::RecordRef& record) {
      auto [it, fresh] = index_of.try_emplace(record->id, group.records.size());
      if (fresh) group.records.push_back(record);
      return it->second;
    };
    for (const auto& positive : bucket.positives) {
      const auto p = by_id.find(positive);
      if (p == by_id.end()) continue;
      for (const auto& negative : bucket.negatives) {
        const auto n = by_id.find(negative);
        if (n == by_id.end()) continue;
        const std::size_t pi = index(p->second);
        group.pairs.emplace_back(pi, index(n->second));
      }
    }
    if (group.pairs.empty()) continue;
    for (const auto& record : group.records) group.views.push_back(Scorable::of(record));
    group.scorer.fit(group.plan, group.views);
    groups.push_back(std::move(group));
  }
  co_return groups;
}

async::Task<Value> ScoringPolicyTuner::incumbent(const std::string& tenant) {
  if (policy_store_->supports_policy_persistence()) {
    const std::optional<Value> stored = co_await policy_store_->get_scoring_policy(tenant);
    if (stored && stored->is_object() && !stored->empty()) co_return *stored;
  }
  const ScoringPolicy defaults = ScoringPolicy::default_();
  co_return Value{{WEIGHT_KEYS[0], defaults.entity_weight},
                  {WEIGHT_KEYS[1], defaults.concept_weight},
                  {WEIGHT_KEYS[2], defaults.keyword_weight},
                  {WEIGHT_KEYS[3], defaults.recency_weight},
                  {WEIGHT_KEYS[4], defaults.importance_weight}};
}

std::vector<Value> ScoringPolicyTuner::candidates() const {
  std::mt19937_64 generator(options_.seed);
  std::vector<Value> out;
  for (std::int64_t s = 0; s < options_.samples; ++s) {
    std::array<double, WEIGHT_KEYS.size()> draws{};
    double total = 0.0;
    for (double& draw : draws) {
      // 53 random bits: every double of [0, 1) on the 2^-53 grid, equally likely.
      draw = static_cast<double>(generator() >> 11) * 0x1.0p-53;
      total += draw;
    }
    if (total == 0.0) total = 1.0;
    Value candidate = Value::object();
    for (std::size_t k = 0; k < WEIGHT_KEYS.size(); ++k) {
      candidate[WEIGHT_KEYS[k]] = internal::round_digits(draws[k] / total, 6);
    }
    out.push_back(std::move(candidate));
  }
  return out;
}

double ScoringPolicyTuner::accuracy(const Value& weights, std::vector<QueryGroup>& groups,
                                    std::int64_t pair_count) {
  if (pair_count == 0) return 0.0;
  const ScoringPolicy policy = ScoringPolicy::from_config(weights);
  std::int64_t correct = 0;
  for (QueryGroup& group : groups) {
    group.scorer.set_policy(policy);
    group.scores.clear();
    for (const Scorable& view : group.views) {
      group.scores.push_back(group.scorer.signals(group.plan, view).total);
    }
    for (const auto& [positive, negative] : group.pairs) {
      if (group.scores[positive] > group.scores[negative]) ++correct;
    }
  }
  return static_cast<double>(correct) / static_cast<double>(pair_count);
}

}  // namespace korvel::memory
