// The learned selection step of a memory search: the fifteen features that describe one hit among
// its list, a linear decision model over them, and the gate that keeps the hits a model approves.
//
// The gate never reorders and never fails on a model's account: when building features or
// scoring raises, it keeps every candidate (cut to the ceiling) with no features and warns once
// per model class and process. List statistics are computed once per list.
//
//   auto model = std::make_shared<LinearDecisionModel>(
//       LinearDecisionModel::from_mapping(json_loads(file_text)));
//   SelectionGate gate(model);
//   auto [kept, features] = gate.select_with_features(hits, plan.top_k);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/retrieval.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory {

inline constexpr std::array<std::string_view, 15> FEATURE_NAMES{
    "score",        "keyword",         "embedding",          "rank_norm",
    "score_ratio",  "score_z",         "candidate_count",    "importance",
    "confidence",   "quality",         "source_reliability", "age_days",
    "confirmation", "retrieval_boost", "half_life_days"};

// The feature vector of `result` among `candidates`, in FEATURE_NAMES order. The age reads the
// naive memory clock; an aware `created_at` cannot be measured against it and raises TypeError.
std::vector<double> build_features(const RetrievalResult& result,
                                   std::span<const RetrievalResult> candidates);

// The feature vectors of hits ranked among one candidate list, the list's statistics computed
// once: `of(hit)` equals `build_features(hit, candidates)`, read against the time of construction.
// It keeps what it needs of the list: the candidates may change or go once it is built.
class CandidateFeatures {
 public:
  explicit CandidateFeatures(std::span<const RetrievalResult> candidates);
  ~CandidateFeatures();
  CandidateFeatures(const CandidateFeatures&) = delete;
  CandidateFeatures& operator=(const CandidateFeatures&) = delete;

  std::vector<double> of(const RetrievalResult& result) const;

 private:
  struct Stats;
  std::unique_ptr<const Stats> stats_;
  host::Timestamp now_;
};

class MemoryDecisionModel {
 public:
  virtual ~MemoryDecisionModel() = default;
  // Higher means more worth keeping; `features` is in FEATURE_NAMES order.
  virtual double score(std::span<const double> features) const = 0;
  virtual std::vector<std::string> feature_names() const = 0;
  // The model's class name, the key of the once-per-class failure warning.
  virtual std::string type_name() const = 0;
};

// bias + the sum of weight * feature in FEATURE_NAMES order, unbounded.
class LinearDecisionModel : public MemoryDecisionModel {
 public:
  // `weights` maps names to numbers and must hold every feature (ValueError naming the missing
  // ones); extra keys are kept and never read. A weight that is not a number is a TypeError.
  explicit LinearDecisionModel(Value weights, double bias = 0.0);
  // A model file's object: "feature_names" must equal FEATURE_NAMES, "weights", optional "bias"
  // (a number or a decimal text). Refusals are ValueErrors that say what differs.
  static LinearDecisionModel from_mapping(const Value& payload);

  double score(std::span<const double> features) const override;
  std::vector<std::string> feature_names() const override;
  std::string type_name() const override { return "LinearDecisionModel"; }
  double bias() const noexcept { return bias_; }

 private:
  Value weights_;
  double bias_;
  std::array<double, FEATURE_NAMES.size()> ordered_{};
};

// Feature vectors by record id, in the order the ids were first given: a repeated id keeps its
// first place and holds the vector given last. It owns its ids and vectors, one buffer each.
class FeatureMap {
 public:
  struct Entry {
    std::string_view id;
    std::span<const double> features;  // FEATURE_NAMES.size() values
  };

  class Iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Entry operator*() const { return map_->entry(at_); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    friend class FeatureMap;
    Iterator(const FeatureMap* map, std::size_t at) : map_(map), at_(at) {}
    const FeatureMap* map_ = nullptr;
    std::size_t at_ = 0;
  };

  std::size_t size() const noexcept { return ids_.size(); }
  bool empty() const noexcept { return size() == 0; }
  // The vector of `id`, or nothing when `id` has none.
  std::optional<std::span<const double>> find(std::string_view id) const noexcept;
  Iterator begin() const noexcept { return {this, 0}; }
  Iterator end() const noexcept { return {this, size()}; }

 private:
  friend class SelectionGate;
  Entry entry(std::size_t at) const noexcept;

  TokenInterner ids_;           // numbered by first sight
  std::vector<double> values_;  // the vector of id n starts at n * FEATURE_NAMES.size()
};

class SelectionGate {
 public:
  // ValueError when the model's feature names differ from FEATURE_NAMES.
  explicit SelectionGate(std::shared_ptr<const MemoryDecisionModel> model, double threshold = 0.0);

  // The candidates whose model score is strictly above the threshold, in input order, cut to
  // `ceiling` when given, and every candidate's vector by record id (a repeated id keeps its first
  // place and the later vector). A negative ceiling is a ValueError.
  std::pair<std::vector<RetrievalResult>, FeatureMap> select_with_features(
      const std::vector<RetrievalResult>& candidates, std::optional<std::int64_t> ceiling) const;
  std::vector<RetrievalResult> select(const std::vector<RetrievalResult>& candidates,
                                      std::optional<std::int64_t> ceiling) const;

 private:
  std::shared_ptr<const MemoryDecisionModel> model_;
  double threshold_;
};

}  // namespace korvel::memory
