#include "korvel/memory/scoring.hpp"

#include <algorithm>
#include <cmath>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/profiles.hpp"

namespace korvel::memory {

namespace {

void read_weight(const Value& config, const char* key, double& field) {
  const auto it = config.find(key);
  if (it == config.end()) return;
  if (!it->is_number()) {
    throw TypeError(std::string("scoring weight '") + key + "' must be a number");
  }
  field = it->get<double>();
}

std::unordered_set<std::string> token_set(std::string_view text) {
  std::vector<std::string> tokens = tokenize(text);
  return {std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end())};
}

// Share of `items` that occur in `content` as case-insensitive substrings.
double share_found(const std::vector<std::string>& items, std::string_view content) {
  if (items.empty()) return 0.0;
  const std::string lowered = unicode::lower(content);
  std::size_t found = 0;
  for (const std::string& item : items) {
    if (lowered.find(unicode::lower(item)) != std::string::npos) ++found;
  }
  return static_cast<double>(found) / static_cast<double>(items.size());
}

}  // namespace

ScoringPolicy ScoringPolicy::from_config(const Value& config) {
  ScoringPolicy policy;
  if (config.is_null()) return policy;
  if (!config.is_object()) throw TypeError("scoring policy config must be a map");
  read_weight(config, "entity_weight", policy.entity_weight);
  read_weight(config, "concept_weight", policy.concept_weight);
  read_weight(config, "keyword_weight", policy.keyword_weight);
  read_weight(config, "recency_weight", policy.recency_weight);
  read_weight(config, "embedding_weight", policy.embedding_weight);
  read_weight(config, "importance_weight", policy.importance_weight);
  return policy;
}

Scorable Scorable::of(const MemoryRecord& record) {
  return {.id = record.id,
          .content = record.content,
          .memory_type = record.memory_type,
          .created_at = record.created_at,
          .importance_score = record.importance_score};
}

Scorable Scorable::of(const ScoringCandidate& candidate) {
  return {.id = candidate.id,
          .content = candidate.content,
          .memory_type = candidate.type,
          .created_at = candidate.created_at,
          .importance_score = candidate.importance_score};
}

Scorable Scorable::of(const MemoryEntry& entry) {
  return {.id = entry.id,
          .content = entry.content,
          .memory_type = entry.type,
          .timestamp = entry.timestamp};
}

host::Timestamp min_entry_time() { return host::Timestamp::naive(1, 1, 1); }

host::Timestamp entry_time(const Scorable& entry) {
  if (entry.created_at) return *entry.created_at;
  if (entry.timestamp && !entry.timestamp->empty()) {
    try {
      return host::Timestamp::fromisoformat(*entry.timestamp);
    } catch (const std::exception&) {
      // An unreadable time ranks the entry as the oldest.
    }
  }
  return min_entry_time();
}

KeywordScorer::KeywordScorer(bool bm25, double k1, double b) : bm25_(bm25), k1_(k1), b_(b) {
  if (!(k1 >= 0.0)) throw ValueError("k1 must be at least 0");
  if (!(b >= 0.0 && b <= 1.0)) throw ValueError("b must be between 0 and 1");
}

void KeywordScorer::fit(std::span<const Scorable> entries) {
  std::vector<std::unordered_set<std::string>> sets_per_doc;
  sets_per_doc.reserve(entries.size());
  std::unordered_map<std::string, CachedTokens> docs;
  std::unordered_map<std::string_view, std::size_t> last_index;  // id -> last entry holding it
  std::size_t total_length = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::vector<std::string> tokens = tokenize(entries[i].content);
    total_length += tokens.size();
    sets_per_doc.emplace_back(tokens.begin(), tokens.end());
    if (entries[i].id) {
      last_index[*entries[i].id] = i;
      if (bm25_) docs[std::string(*entries[i].id)].list = std::move(tokens);
    }
  }
  idf_ = idf_from_token_sets(sets_per_doc);
  max_idf_ = 1.0;
  if (!idf_->empty()) {
    max_idf_ = std::max_element(idf_->begin(), idf_->end(), [](const auto& a, const auto& b) {
                 return a.second < b.second;
               })->second;
  }
  avgdl_ = entries.empty()
               ? 1.0
               : static_cast<double>(total_length) / static_cast<double>(entries.size());
  for (const auto& [id, i] : last_index) {
    CachedTokens& doc = docs[std::string(id)];
    doc.content = std::string(entries[i].content);
    doc.set = std::move(sets_per_doc[i]);
  }
  docs_ = std::move(docs);
  weights_.reset();
}

const std::vector<std::string>& KeywordScorer::query_tokens(const std::string& query) {
  if (!query_text_ || *query_text_ != query) {
    query_text_ = query;
    query_tokens_.clear();
    std::unordered_set<std::string> seen;
    for (std::string& token : tokenize(query)) {
      if (seen.insert(token).second) query_tokens_.push_back(std::move(token));
    }
  }
  return query_tokens_;
}

const KeywordScorer::CachedTokens* KeywordScorer::cached(const Scorable& entry) const {
  if (!entry.id) return nullptr;
  const auto it = docs_.find(std::string(*entry.id));
  if (it == docs_.end() || it->second.content != entry.content) return nullptr;
  return &it->second;
}

double KeywordScorer::score(const MemoryPlan& plan, const Scorable& entry) {
  const std::vector<std::string>& query = query_tokens(plan.query);
  if (query.empty()) return 0.0;

  const CachedTokens* doc = cached(entry);
  std::unordered_set<std::string> fresh;
  auto entry_set = [&]() -> const std::unordered_set<std::string>& {
    if (doc) return doc->set;
    fresh = token_set(entry.content);
    return fresh;
  };

  if (!idf_) {
    const auto& set = entry_set();
    std::size_t found = 0;
    for (const std::string& token : query) found += set.count(token);
    return static_cast<double>(found) / static_cast<double>(query.size());
  }

  if (!weights_ || weights_->query != plan.query) {
    Weights weights{.query = plan.query};
    for (const std::string& token : query) {
      const auto it = idf_->find(token);
      const double weight = it == idf_->end() ? max_idf_ : it->second;
      weights.by_token.emplace_back(token, weight);
      weights.total += weight;
    }
    weights_ = std::move(weights);
  }
  if (weights_->total <= 0.0) return 0.0;
  if (bm25_) return bm25_score(entry, *weights_);

  const auto& set = entry_set();
  double matched = 0.0;
  for (const auto& [token, weight] : weights_->by_token) {
    if (set.count(token)) matched += weight;
  }
  return matched / weights_->total;
}

double KeywordScorer::bm25_score(const Scorable& entry, const Weights& weights) const {
  const CachedTokens* doc = cached(entry);
  std::vector<std::string> fresh;
  if (!doc) fresh = tokenize(entry.content);
  const std::vector<std::string>& tokens = doc ? doc->list : fresh;
  std::unordered_map<std::string_view, double> counts;
  for (const std::string& token : tokens) counts[token] += 1.0;
  const double dl = static_cast<double>(tokens.size());
  const double ratio = avgdl_ == 0.0 ? 1.0 : dl / avgdl_;
  const double length_norm = 1.0 - b_ + b_ * ratio;
  double matched = 0.0;
  for (const auto& [token, weight] : weights.by_token) {
    const auto it = counts.find(token);
    if (it == counts.end()) continue;
    const double tf = it->second;
    const double saturation = tf * (k1_ + 1.0) / (tf + k1_ * length_norm);
    matched += weight * (saturation / (k1_ + 1.0));
  }
  return matched / weights.total;
}

double EntityScorer::score(const MemoryPlan& plan, const Scorable& entry) const {
  return share_found(plan.entities, entry.content);
}

double ConceptScorer::score(const MemoryPlan& plan, const Scorable& entry) const {
  return share_found(plan.concepts, entry.content);
}

double RecencyScorer::score(const MemoryPlan&, const Scorable& entry,
                            std::optional<double> half_life_days) const {
  const double horizon = half_life_days ? *half_life_days : static_cast<double>(max_age_);
  if (!(horizon > 0.0)) return 0.5;
  const host::Timestamp t = entry_time(entry);
  // An aware time cannot be measured against the naive memory clock.
  if (t.is_aware() || t == min_entry_time()) return 0.5;
  const double age_days = memory_now().ms_since(t) / 1000.0 / 86400.0;
  return std::clamp(std::exp(-age_days / horizon), 0.0, 1.0);
}

void CompositeScorer::fit(const MemoryPlan&, std::span<const Scorable> entries) {
  keyword_.fit(entries);
}

std::pair<double, ScoreBreakdown> CompositeScorer::score(const MemoryPlan& plan,
                                                         const Scorable& entry) {
  const TypeProfile& profile = profile_for(entry.memory_type);
  ScoreBreakdown breakdown;
  breakdown.keyword = keyword_.score(plan, entry);
  breakdown.entity = entity_.score(plan, entry);
  breakdown.concept_ = concept_.score(plan, entry);
  breakdown.recency = recency_.score(plan, entry, profile.half_life_days);
  const ScoringPolicy& p = policy_;
  const double relevance =
      p.entity_weight * breakdown.entity + p.concept_weight * breakdown.concept_ +
      p.keyword_weight * breakdown.keyword + p.recency_weight * breakdown.recency;
  const double iw = p.importance_weight;
  const double total =
      ((1.0 - iw) * relevance + iw * entry.importance_score) * profile.retrieval_boost;
  breakdown.total = std::max(0.0, std::min(1.0, total));
  breakdown.weights = {
      {"entity", p.entity_weight},         {"concept", p.concept_weight},
      {"keyword", p.keyword_weight},       {"recency", p.recency_weight},
      {"importance", p.importance_weight}, {"retrieval_boost", profile.retrieval_boost}};
  return {breakdown.total, breakdown};
}

}  // namespace korvel::memory
