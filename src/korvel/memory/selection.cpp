#include "korvel/memory/selection.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/profiles.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory {

namespace {

// The position of each distinct id's first candidate. The ids are interned, so it holds its own
// copy of them in one buffer and outlives the candidates' strings.
class FirstPositions {
 public:
  void fill(std::span<const RetrievalResult> candidates) {
    std::size_t chars = 0;
    for (const RetrievalResult& candidate : candidates) chars += candidate.entry.id.size();
    ids_.reserve(candidates.size(), chars);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // A number not given before is the id's first sight.
      if (ids_.intern(candidates[i].entry.id) == positions_.size()) positions_.push_back(i);
    }
  }

  std::optional<std::size_t> find(std::string_view id) const {
    const TokenInterner::Id number = ids_.find(id);
    if (number == TokenInterner::NONE) return std::nullopt;
    return positions_[number];
  }

 private:
  TokenInterner ids_;
  std::vector<std::size_t> positions_;  // by the id's number
};

// Statistics of one candidate list, summed left to right as a per-hit computation would.
struct ListStats {
  double count = 1.0;
  double top = 0.0;
  double mean = 0.0;
  double std = 0.0;
  FirstPositions first_index;

  explicit ListStats(std::span<const RetrievalResult> candidates) {
    if (candidates.empty()) return;
    count = static_cast<double>(candidates.size());
    double sum = 0.0;
    top = candidates.front().score;
    first_index.fill(candidates);
    for (const RetrievalResult& candidate : candidates) {
      sum += candidate.score;
      top = std::max(top, candidate.score);
    }
    mean = sum / count;
    double squares = 0.0;
    for (const RetrievalResult& c : candidates) squares += (c.score - mean) * (c.score - mean);
    std = std::pow(squares / count, 0.5);
  }
};

std::vector<double> features_of(const RetrievalResult& result, const ListStats& stats,
                                const host::Timestamp& now) {
  const MemoryRecord& entry = result.entry;
  const std::optional<std::size_t> found = stats.first_index.find(entry.id);
  const double index = found ? static_cast<double>(*found) : 0.0;
  const TypeProfile& profile = profile_for(entry.memory_type);
  const double age_days = std::max(now.ms_since(entry.created_at) / 1000.0 / 86400.0, 0.0);
  return {result.score,
          result.breakdown.keyword,
          result.breakdown.embedding,
          stats.count > 1.0 ? index / (stats.count - 1.0) : 0.0,
          stats.top != 0.0 ? result.score / stats.top : 0.0,
          stats.std != 0.0 ? (result.score - stats.mean) / stats.std : 0.0,
          stats.count,
          entry.importance_score,
          entry.confidence_score,
          entry.quality_score,
          entry.source_reliability,
          age_days,
          (entry.is_confirmed ? 1.0 : 0.0) - (entry.is_disputed ? 1.0 : 0.0),
          profile.retrieval_boost,
          profile.half_life_days};
}

Value names_value(std::span<const std::string_view> names) {
  Value list = Value::array();
  for (std::string_view name : names) list.push_back(std::string(name));
  return list;
}

std::string tuple_repr(const std::vector<std::string>& names) {
  std::string out = "(";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += host::repr_string(names[i]);
  }
  return out + (names.size() == 1 ? ",)" : ")");
}

double bias_of(const Value& payload) {
  const auto it = payload.find("bias");
  if (it == payload.end()) return 0.0;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) throw TypeError("float() argument must be a string or a real number");
  const std::string text = it->get<std::string>();
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t' || *begin == '\n') ++begin;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  while (end && (*end == ' ' || *end == '\t' || *end == '\n')) ++end;
  if (end == begin || *end != '\0') {
    throw ValueError("could not convert string to float: " + host::repr_string(text));
  }
  return value;
}

bool first_failure(const std::string& type_name) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  const std::lock_guard lock(mutex);
  return warned.insert(type_name).second;
}

}  // namespace

std::vector<double> build_features(const RetrievalResult& result,
                                   std::span<const RetrievalResult> candidates) {
  return features_of(result, ListStats(candidates), memory_now());
}

struct CandidateFeatures::Stats : ListStats {
  using ListStats::ListStats;
};

CandidateFeatures::CandidateFeatures(std::span<const RetrievalResult> candidates)
    : stats_(std::make_unique<const Stats>(candidates)), now_(memory_now()) {}

CandidateFeatures::~CandidateFeatures() = default;

std::vector<double> CandidateFeatures::of(const RetrievalResult& result) const {
  return features_of(result, *stats_, now_);
}

LinearDecisionModel::LinearDecisionModel(Value weights, double bias)
    : weights_(std::move(weights)), bias_(bias) {
  if (!weights_.is_object()) throw TypeError("weights must be a map");
  std::vector<std::string_view> missing;
  for (std::string_view name : FEATURE_NAMES) {
    if (!weights_.contains(name)) missing.push_back(name);
  }
  if (!missing.empty()) {
    throw ValueError("weights are missing " + host::repr(names_value(missing)) +
                     "; a model must carry one weight per feature in FEATURE_NAMES");
  }
  for (std::size_t i = 0; i < FEATURE_NAMES.size(); ++i) {
    const Value& weight = weights_.at(std::string(FEATURE_NAMES[i]));
    if (!weight.is_number()) {
      throw TypeError("weight of " + host::repr_string(FEATURE_NAMES[i]) + " is not a number");
    }
    ordered_[i] = weight.get<double>();
  }
}

LinearDecisionModel LinearDecisionModel::from_mapping(const Value& payload) {
  if (!payload.is_object()) throw TypeError("a selection model must be a map");
  const auto declared = payload.find("feature_names");
  if (declared == payload.end() || declared->is_null()) {
    throw ValueError(
        "the payload declares no 'feature_names'; the trainer always writes it, so its absence "
        "means this model was not written by the trainer. Expected " +
        host::repr(names_value(FEATURE_NAMES)));
  }
  if (!declared->is_array()) throw TypeError("'feature_names' must be a list");
  const Value expected = names_value(FEATURE_NAMES);
  if (*declared != expected) {
    Value extra = Value::array();
    for (const Value& name : *declared) {
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
        extra.push_back(name);
      }
    }
    Value missing = Value::array();
    for (const Value& name : expected) {
      if (std::find(declared->begin(), declared->end(), name) == declared->end()) {
        missing.push_back(name);
      }
    }
    std::string detail;
    if (!extra.empty()) detail += "unknown to this engine: " + host::repr(extra) + "; ";
    if (!missing.empty()) detail += "never declared: " + host::repr(missing) + "; ";
    if (detail.empty()) detail = "the same names in a different ORDER; ";
    throw ValueError("the selection model was trained on " + std::to_string(declared->size()) +
                     " feature(s) that do not match the " + std::to_string(FEATURE_NAMES.size()) +
                     " this engine assembles \u2014 " + detail + "retrain it or pin the engine");
  }
  const auto weights = payload.find("weights");
  return LinearDecisionModel(weights == payload.end() ? Value::object() : *weights,
                             bias_of(payload));
}

double LinearDecisionModel::score(std::span<const double> features) const {
  if (features.size() != FEATURE_NAMES.size()) {
    throw ValueError("expected " + std::to_string(FEATURE_NAMES.size()) + " features, got " +
                     std::to_string(features.size()));
  }
  double total = 0.0;
  for (std::size_t i = 0; i < ordered_.size(); ++i) total += ordered_[i] * features[i];
  return total + bias_;
}

std::vector<std::string> LinearDecisionModel::feature_names() const {
  return {FEATURE_NAMES.begin(), FEATURE_NAMES.end()};
}

SelectionGate::SelectionGate(std::shared_ptr<const MemoryDecisionModel> model, double threshold)
    : model_(std::move(model)), threshold_(threshold) {
  const std::vector<std::string> names =
      model_ ? model_->feature_names() : std::vector<std::string>{};
  if (!std::equal(names.begin(), names.end(), FEATURE_NAMES.begin(), FEATURE_NAMES.end())) {
    throw ValueError("selection model was trained on " + tuple_repr(names) +
                     " but this engine assembles " +
                     tuple_repr({FEATURE_NAMES.begin(), FEATURE_NAMES.end()}) +
                     "; retrain it or pin the engine");
  }
}

std::pair<std::vector<RetrievalResult>, FeatureMap> SelectionGate::select_with_features(
    const std::vector<RetrievalResult>& candidates, std::optional<std::int64_t> ceiling) const {
  if (ceiling && *ceiling < 0) throw ValueError("ceiling must not be negative");
  std::vector<RetrievalResult> kept;
  FeatureMap scored;
  if (candidates.empty()) return {std::move(kept), std::move(scored)};
  // Positions of the passing candidates; only those within the ceiling are copied.
  std::vector<std::size_t> passing;
  bool failed = false;
  try {
    const ListStats stats(candidates);
    const host::Timestamp now = memory_now();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const RetrievalResult& candidate = candidates[i];
      std::vector<double> vector = features_of(candidate, stats, now);
      const double score = model_->score(vector);
      scored.insert_or_assign(candidate.entry.id, std::move(vector));
      if (score > threshold_) passing.push_back(i);
    }
  } catch (const std::exception& error) {
    failed = true;
    const std::string name = model_->type_name();
    if (first_failure(name)) {
      logging::get_named_logger("korvel.memory.selection")
          ->warning("selection model " + name +
                        " raised; falling back to the plain top_k cut for this and any later "
                        "query. Reported once per model per process.",
                    Value{{"error", error.what()}, {"error_type", host::class_name_of(error)}});
    }
    scored = FeatureMap();
  }
  std::size_t count = failed ? candidates.size() : passing.size();
  if (ceiling) count = std::min(count, static_cast<std::size_t>(*ceiling));
  kept.reserve(count);
  for (std::size_t k = 0; k < count; ++k) kept.push_back(candidates[failed ? k : passing[k]]);
  return {std::move(kept), std::move(scored)};
}

std::vector<RetrievalResult> SelectionGate::select(const std::vector<RetrievalResult>& candidates,
                                                   std::optional<std::int64_t> ceiling) const {
  return select_with_features(candidates, ceiling).first;
}

}  // namespace korvel::memory
