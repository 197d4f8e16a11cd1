#include "korvel/memory/scoring.hpp"

#include <algorithm>
#include <cmath>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/utf8.hpp"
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

bool is_ascii(std::string_view text) noexcept {
  return host::internal::skip_ascii(text, 0) == text.size();
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Share of `items` that occur in `content` as case-insensitive substrings.
double share_found(const std::vector<std::string>& items, std::string_view content) {
  if (items.empty()) return 0.0;
  if (is_ascii(content) && std::all_of(items.begin(), items.end(),
                                       [](const std::string& item) { return is_ascii(item); })) {
    // ASCII text lower-cases byte by byte, so no lower-cased copies are needed.
    const auto same = [](char a, char b) { return ascii_lower(a) == ascii_lower(b); };
    const auto found = std::count_if(items.begin(), items.end(), [&](const std::string& item) {
      return std::search(content.begin(), content.end(), item.begin(), item.end(), same) !=
                 content.end() ||
             item.empty();
    });
    return static_cast<double>(found) / static_cast<double>(items.size());
  }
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
  // Tokens are numbered as first seen, so each entry's statistics and cache are small arrays of
  // numbers rather than sets of texts.
  std::unordered_map<std::string, TokenId, TokenHash, std::equal_to<>> token_ids;
  std::vector<std::size_t> df;
  std::vector<TokenId> set_ids;
  std::vector<TokenId> list_ids;
  std::vector<char> cached_text;
  std::size_t cached_bytes = 0;
  for (const Scorable& entry : entries) {
    if (entry.id) cached_bytes += entry.id->size() + entry.content.size();
  }
  cached_text.reserve(cached_bytes);  // never grows below, and moves whole: `docs` views it
  std::unordered_map<std::string_view, CachedDoc> docs;
  docs.reserve(entries.size());
  std::vector<TokenId> tokens;
  std::size_t total_length = 0;
  for (const Scorable& entry : entries) {
    tokens.clear();
    for_each_token(entry.content, [&](std::string_view token) {
      auto found = token_ids.find(token);
      if (found == token_ids.end()) {
        found = token_ids.emplace(std::string(token), static_cast<TokenId>(df.size())).first;
        df.push_back(0);
      }
      tokens.push_back(found->second);
    });
    total_length += tokens.size();
    CachedDoc doc;
    if (entry.id && bm25_) {
      doc.list_begin = list_ids.size();
      list_ids.insert(list_ids.end(), tokens.begin(), tokens.end());
      doc.list_end = list_ids.size();
    }
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    for (TokenId token : tokens) ++df[token];
    if (!entry.id) continue;
    doc.set_begin = set_ids.size();
    set_ids.insert(set_ids.end(), tokens.begin(), tokens.end());
    doc.set_end = set_ids.size();
    const char* id_at = cached_text.data() + cached_text.size();
    cached_text.insert(cached_text.end(), entry.id->begin(), entry.id->end());
    cached_text.insert(cached_text.end(), entry.content.begin(), entry.content.end());
    doc.content = std::string_view(id_at + entry.id->size(), entry.content.size());
    // A later entry with the same id replaces the earlier one.
    docs.insert_or_assign(std::string_view(id_at, entry.id->size()), doc);
  }

  std::vector<double> idf;
  idf.reserve(df.size());
  for (std::size_t count : df) idf.push_back(smoothed_idf(entries.size(), count));
  fitted_ = true;
  max_idf_ = idf.empty() ? 1.0 : *std::max_element(idf.begin(), idf.end());
  avgdl_ = entries.empty()
               ? 1.0
               : static_cast<double>(total_length) / static_cast<double>(entries.size());
  token_ids_ = std::move(token_ids);
  idf_ = std::move(idf);
  cached_text_ = std::move(cached_text);
  docs_ = std::move(docs);
  set_ids_ = std::move(set_ids);
  list_ids_ = std::move(list_ids);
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

const KeywordScorer::CachedDoc* KeywordScorer::cached(const Scorable& entry) const {
  if (!entry.id) return nullptr;
  const auto it = docs_.find(*entry.id);
  if (it == docs_.end() || it->second.content != entry.content) return nullptr;
  return &it->second;
}

std::span<const KeywordScorer::TokenId> KeywordScorer::set_of(const CachedDoc& doc) const {
  return std::span(set_ids_).subspan(doc.set_begin, doc.set_end - doc.set_begin);
}

std::span<const KeywordScorer::TokenId> KeywordScorer::list_of(const CachedDoc& doc) const {
  return std::span(list_ids_).subspan(doc.list_begin, doc.list_end - doc.list_begin);
}

double KeywordScorer::score(const MemoryPlan& plan, const Scorable& entry) {
  const std::vector<std::string>& query = query_tokens(plan.query);
  if (query.empty()) return 0.0;

  if (!fitted_) {
    const std::unordered_set<std::string> set = token_set(entry.content);
    std::size_t found = 0;
    for (const std::string& token : query) found += set.count(token);
    return static_cast<double>(found) / static_cast<double>(query.size());
  }

  if (!weights_ || weights_->query != plan.query) {
    Weights weights{.query = plan.query};
    for (const std::string& token : query) {
      const auto it = token_ids_.find(token);
      const TokenId id = it == token_ids_.end() ? NO_TOKEN : it->second;
      const double weight = id == NO_TOKEN ? max_idf_ : idf_[id];
      weights.by_token.emplace_back(token, weight);
      weights.ids.push_back(id);
      weights.total += weight;
    }
    weights_ = std::move(weights);
  }
  if (weights_->total <= 0.0) return 0.0;
  if (bm25_) return bm25_score(entry, *weights_);

  const CachedDoc* doc = cached(entry);
  std::unordered_set<std::string> fresh;
  if (!doc) fresh = token_set(entry.content);
  const std::span<const TokenId> set = doc ? set_of(*doc) : std::span<const TokenId>();
  double matched = 0.0;
  for (std::size_t t = 0; t < query.size(); ++t) {
    const bool found = doc ? weights_->ids[t] != NO_TOKEN &&
                                 std::binary_search(set.begin(), set.end(), weights_->ids[t])
                           : fresh.contains(weights_->by_token[t].first);
    if (found) matched += weights_->by_token[t].second;
  }
  return matched / weights_->total;
}

double KeywordScorer::bm25_score(const Scorable& entry, const Weights& weights) const {
  // Occurrences of each query token; no other token's count is read.
  std::vector<double> tf(weights.by_token.size(), 0.0);
  double dl = 0.0;
  if (const CachedDoc* doc = cached(entry)) {
    for (TokenId token : list_of(*doc)) {
      for (std::size_t t = 0; t < tf.size(); ++t) tf[t] += weights.ids[t] == token ? 1.0 : 0.0;
    }
    dl = static_cast<double>(doc->list_end - doc->list_begin);
  } else {
    for (const std::string& token : tokenize(entry.content)) {
      for (std::size_t t = 0; t < tf.size(); ++t) {
        tf[t] += weights.by_token[t].first == token ? 1.0 : 0.0;
      }
      dl += 1.0;
    }
  }
  const double ratio = avgdl_ == 0.0 ? 1.0 : dl / avgdl_;
  const double length_norm = 1.0 - b_ + b_ * ratio;
  double matched = 0.0;
  for (std::size_t t = 0; t < tf.size(); ++t) {
    if (tf[t] == 0.0) continue;
    const double saturation = tf[t] * (k1_ + 1.0) / (tf[t] + k1_ * length_norm);
    matched += weights.by_token[t].second * (saturation / (k1_ + 1.0));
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
  ScoreBreakdown breakdown = signals(plan, entry);
  add_weights(breakdown, entry.memory_type);
  const double total = breakdown.total;
  return {total, std::move(breakdown)};
}

ScoreBreakdown CompositeScorer::signals(const MemoryPlan& plan, const Scorable& entry) {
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
  // A NaN (a corrupt importance, learned weights gone wrong) stays NaN so that the orderings
  // rank it last; clamping it would turn it into a perfect 1.0.
  breakdown.total = std::isnan(total) ? total : std::clamp(total, 0.0, 1.0);
  return breakdown;
}

void CompositeScorer::add_weights(ScoreBreakdown& breakdown,
                                  std::optional<MemoryType> memory_type) const {
  const ScoringPolicy& p = policy_;
  breakdown.weights = {{"entity", p.entity_weight},
                       {"concept", p.concept_weight},
                       {"keyword", p.keyword_weight},
                       {"recency", p.recency_weight},
                       {"importance", p.importance_weight},
                       {"retrieval_boost", profile_for(memory_type).retrieval_boost}};
}

}  // namespace korvel::memory
