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

constexpr std::size_t WIDTH = FEATURE_NAMES.size();

// The candidates' ids numbered by first sight. The ids are interned, so it holds its own copy of
// them in one buffer and outlives the candidates' strings.
struct IdNumbers {
  TokenInterner ids;
  std::vector<std::size_t> first;         // by id number: the position of its first candidate
  std::vector<TokenInterner::Id> number;  // by position: the number of the candidate's id

  explicit IdNumbers(std::span<const RetrievalResult> candidates) {
    std::size_t chars = 0;
    for (const RetrievalResult& candidate : candidates) chars += candidate.entry->id.size();
    ids.reserve(candidates.size(), chars);
    first.reserve(candidates.size());
    number.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const TokenInterner::Id n = ids.intern(candidates[i].entry->id);
      // A number not given before is the id's first sight.
      if (n == first.size()) first.push_back(i);
      number.push_back(n);
    }
  }

  // The position of the first candidate with `id`; a result not among them counts as the first.
  std::size_t index_of(std::string_view id) const noexcept {
    const TokenInterner::Id n = ids.find(id);
    return n == TokenInterner::NONE ? 0 : first[n];
  }
};

// Statistics of one candidate list, summed left to right as a per-hit computation would.
struct ListStats {
  double count = 1.0;
  double top = 0.0;
  double mean = 0.0;
  double std = 0.0;

  explicit ListStats(std::span<const RetrievalResult> candidates) {
    if (candidates.empty()) return;
    count = static_cast<double>(candidates.size());
    double sum = 0.0;
    top = candidates.front().score;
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

// Writes the features of `result`, whose id first stands at `index` of the list, into `out`.
// Nothing is written when the age cannot be measured.
void write_features(const RetrievalResult& result, std::size_t index, const ListStats& stats,
                    const host::Timestamp& now, std::span<double, WIDTH> out) {
  const MemoryRecord& entry = *result.entry;
  const TypeProfile& profile = profile_for(entry.memory_type);
  const double age_days = std::max(now.ms_since(entry.created_at) / 1000.0 / 86400.0, 0.0);
  const double position = static_cast<double>(index);
  out[0] = result.score;
  out[1] = result.breakdown.keyword;
  out[2] = result.breakdown.embedding;
  out[3] = stats.count > 1.0 ? position / (stats.count - 1.0) : 0.0;
  out[4] = stats.top != 0.0 ? result.score / stats.top : 0.0;
  out[5] = stats.std != 0.0 ? (result.score - stats.mean) / stats.std : 0.0;
  out[6] = stats.count;
  out[7] = entry.importance_score;
  out[8] = entry.confidence_score;
  out[9] = entry.quality_score;
  out[10] = entry.source_reliability;
  out[11] = age_days;
  out[12] = (entry.is_confirmed ? 1.0 : 0.0) - (entry.is_disputed ? 1.0 : 0.0);
  out[13] = profile.retrieval_boost;
  out[14] = profile.half_life_days;
}

std::vector<double> features_of(const RetrievalResult& result, std::size_t index,
                                const ListStats& stats, const host::Timestamp& now) {
  std::vector<double> out(WIDTH);
  write_features(result, index, stats, now, std::span<double, WIDTH>(out.data(), WIDTH));
  return out;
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
  return features_of(result, IdNumbers(candidates).index_of(result.entry->id),
                     ListStats(candidates), memory_now());
}

struct CandidateFeatures::Stats {
  IdNumbers numbers;
  ListStats list;

  explicit Stats(std::span<const RetrievalResult> candidates)
      : numbers(candidates), list(candidates) {}
};

CandidateFeatures::CandidateFeatures(std::span<const RetrievalResult> candidates)
    : stats_(std::make_unique<const Stats>(candidates)), now_(memory_now()) {}

CandidateFeatures::~CandidateFeatures() = default;

std::vector<double> CandidateFeatures::of(const RetrievalResult& result) const {
  return features_of(result, stats_->numbers.index_of(result.entry->id), stats_->list, now_);
}

std::optional<std::span<const double>> FeatureMap::find(std::string_view id) const noexcept {
  const TokenInterner::Id n = ids_.find(id);
  if (n == TokenInterner::NONE) return std::nullopt;
  return std::span<const double>(values_).subspan(n * WIDTH, WIDTH);
}

FeatureMap::Entry FeatureMap::entry(std::size_t at) const noexcept {
  const auto n = static_cast<TokenInterner::Id>(at);
  return {ids_.text(n), std::span<const double>(values_).subspan(at * WIDTH, WIDTH)};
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
    IdNumbers numbers(candidates);
    const ListStats stats(candidates);
    const host::Timestamp now = memory_now();
    // One slot per distinct id, in first-sight order: an id seen first takes the next slot, a
    // repeated one overwrites its slot with the later vector.
    std::vector<double>& values = scored.values_;
    values.reserve(numbers.ids.size() * WIDTH);
    passing.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const TokenInterner::Id n = numbers.number[i];
      if (n * WIDTH == values.size()) values.resize(values.size() + WIDTH);
      const std::span<double, WIDTH> vector(values.data() + n * WIDTH, WIDTH);
      write_features(candidates[i], numbers.first[n], stats, now, vector);
      if (model_->score(vector) > threshold_) passing.push_back(i);
    }
    scored.ids_ = std::move(numbers.ids);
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
