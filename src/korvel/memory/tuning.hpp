// Learns a tenant's composite-scorer weights from the relevance judgements stored for it.
//
// One run turns the tenant's judgements into labelled comparisons (for this query, this record
// should rank above that one), measures how many the weights in force get right, tries a fixed
// list of seeded random weight sets on the same comparisons, and stores the best set only when
// it beats the weights in force by the margin. The memory search then scores the tenant with
// the stored weights. Every run ends with a report; nothing is caught.
//
//   auto backend = std::make_shared<backend::SQLiteBackend>("memory.db");
//   ScoringPolicyTuner tuner(std::make_shared<MemoryReadRepository>(backend), backend, backend);
//   TuningReport report = co_await tuner.tune("acme");
//   if (report.adopted) { /* report.weights now in force for "acme" */ }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/repositories.hpp"

namespace korvel::memory {

struct TuningReport {
  std::string tenant{};
  std::int64_t evaluated_pairs = 0;  // labelled comparisons built
  double baseline_accuracy = 0.0;    // share the weights in force get right
  double best_accuracy = 0.0;
  bool adopted = false;            // new weights were stored
  std::optional<Value> weights{};  // the adopted weight map, when adopted
  std::string reason{};

  // The seven fields by name; absent weights as null.
  Value to_dict() const;
};
BOOST_DESCRIBE_STRUCT(TuningReport, (),
                      (tenant, evaluated_pairs, baseline_accuracy, best_accuracy, adopted, weights,
                       reason))
KORVEL_RECORD_EQUALITY(TuningReport)

struct TunerOptions {
  std::int64_t min_pairs = 10;  // fewer comparisons: insufficient evidence, nothing tried
  std::int64_t samples = 200;   // random weight sets tried per run
  double margin = 0.02;         // accuracy a candidate must gain over the weights in force
  std::uint64_t seed = 42;      // the same seed tries the same candidates, in every process
};

class ScoringPolicyTuner {
 public:
  // `feedback_source` lists the judgements; `policy_store` holds the weights in force (read only
  // when it supports policy persistence) and receives adopted ones (an adopting run on a store
  // without policy persistence fails with its NotImplementedError).
  ScoringPolicyTuner(std::shared_ptr<MemoryReadRepository> read_repo,
                     std::shared_ptr<backend::MemoryBackend> feedback_source,
                     std::shared_ptr<backend::MemoryBackend> policy_store,
                     TunerOptions options = {});

  // One tuning run for `tenant`. Errors of the collaborators pass through.
  async::Task<TuningReport> tune(std::string tenant);

  // The candidate weight maps of every run: `samples` maps of the five tuned weights (entity,
  // concept, keyword, recency, importance), each summing to 1 up to rounding to 6 decimals.
  std::vector<Value> candidates() const;

 private:
  struct QueryGroup;
  async::Task<std::vector<QueryGroup>> build_pairs(const std::string& tenant);
  async::Task<Value> incumbent(const std::string& tenant);
  static double accuracy(const Value& weights, std::vector<QueryGroup>& groups,
                         std::int64_t pair_count);

  std::shared_ptr<MemoryReadRepository> read_repo_;
  std::shared_ptr<backend::MemoryBackend> feedback_source_;
  std::shared_ptr<backend::MemoryBackend> policy_store_;
  TunerOptions options_;
};

}  // namespace korvel::memory
