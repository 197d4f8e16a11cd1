#include "korvel/memory/scoring.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/internal/short_text.hpp"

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

host::TextHashSet token_set(std::string_view text) {
  std::vector<std::string> tokens = tokenize(text);
  return {std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end())};
}

char ascii_lower(char c) noexcept {
  // Without a branch, so that lower-casing a whole text vectorises.
  return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}

// Whether `needle` occurs in `text`. Eight positions at a time are screened by the needle's
// first and last bytes (words of a text often share their first letter), and only the
// positions both match are compared in full.
bool contains(std::string_view text, std::string_view needle) noexcept {
  const std::size_t m = needle.size();
  if (m == 0) return true;
  if (m > text.size()) return false;
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  const std::uint64_t first = ONES * static_cast<unsigned char>(needle.front());
  const std::uint64_t last = ONES * static_cast<unsigned char>(needle.back());
  const std::size_t positions = text.size() - m + 1;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen positions at a time, screened the same way.
  const __m128i first16 = _mm_set1_epi8(needle.front());
  const __m128i last16 = _mm_set1_epi8(needle.back());
  for (; i + 16 <= positions; i += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + m - 1));
    auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(head, first16), _mm_cmpeq_epi8(tail, last16))));
    while (candidates != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(candidates));
      if (internal::equal_short(text.data() + at, needle.data(), m)) return true;
      candidates &= candidates - 1;
    }
  }
#endif
  for (; i + 8 <= positions; i += 8) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::memcpy(&head, text.data() + i, 8);
    std::memcpy(&tail, text.data() + i + m - 1, 8);
    // A byte equal to the needle's is zero after the xor; the high bit flags zero bytes (and,
    // rarely, a byte just above one), so every match is found and a few others are checked.
    const std::uint64_t x = (head ^ first) | (tail ^ last);
    std::uint64_t candidates = (x - ONES) & ~x & HIGHS;
    while (candidates != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(candidates)) / 8;
      if (internal::equal_short(text.data() + at, needle.data(), m)) return true;
      candidates &= candidates - 1;
    }
  }
  for (; i < positions; ++i) {
    if (text[i] == needle.front() && internal::equal_short(text.data() + i, needle.data(), m)) {
      return true;
    }
  }
  return false;
}

// `text` lower-cased, in `buffer` when it fits there (ASCII only).
std::string_view ascii_lowered(std::string_view text, std::span<char> buffer, std::string& spill) {
  char* out = buffer.data();
  if (text.size() > buffer.size()) {
    spill.resize(text.size());
    out = spill.data();
  }
  std::transform(text.begin(), text.end(), out, ascii_lower);
  return {out, text.size()};
}

// A content lower-cased once for any number of case-insensitive substring searches: ASCII text
// byte by byte on the stack (short contents), other text with full Unicode mappings.
class LoweredContent {
 public:
  explicit LoweredContent(std::string_view content) {
    if (host::internal::is_ascii(content)) {
      text_ = ascii_lowered(content, buffer_, spill_);
    } else {
      spill_ = unicode::lower(content);
      text_ = spill_;
    }
  }
  LoweredContent(const LoweredContent&) = delete;
  LoweredContent& operator=(const LoweredContent&) = delete;

  // Share of `lowered_items` (lower-cased as by `lower_items`) found in the content.
  double share_found(const std::vector<std::string>& lowered_items) const {
    if (lowered_items.empty()) return 0.0;
    const auto found =
        std::count_if(lowered_items.begin(), lowered_items.end(),
                      [&](const std::string& item) { return contains(text_, item); });
    return static_cast<double>(found) / static_cast<double>(lowered_items.size());
  }

 private:
  std::array<char, 512> buffer_;
  std::string spill_;
  std::string_view text_;
};

// `items` lower-cased as `LoweredContent` lower-cases a content.
std::vector<std::string> lower_items(const std::vector<std::string>& items) {
  std::vector<std::string> lowered;
  lowered.reserve(items.size());
  for (const std::string& item : items) lowered.push_back(unicode::lower(item));
  return lowered;
}

// Share of `items` that occur in `content` as case-insensitive substrings.
double share_found(const std::vector<std::string>& items, std::string_view content) {
  if (items.empty()) return 0.0;
  return LoweredContent(content).share_found(lower_items(items));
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

Scorable Scorable::of(const SharedRecord& record) {
  Scorable view = of(*record);
  view.source = record;
  return view;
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

host::Timestamp min_entry_time() {
  // Built once: recency compares every entry's time with it.
  static const host::Timestamp minimum = host::Timestamp::naive(1, 1, 1);
  return minimum;
}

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

bool KeywordScorer::refits_same_entries(std::span<const Scorable> entries) {
  if (!fitted_ || !reusable_ || entries.size() != fitted_count_) return false;
  seen_.assign(cache_.docs.size(), 0);
  refit_docs_.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The same entries usually come in the same order, in a new list.
    const CachedDoc* doc =
        i < fitted_docs_.size() ? fitted_doc(fitted_docs_[i], entries[i]) : nullptr;
    if (!doc) doc = cached(entries[i]);
    if (!doc) return false;
    const auto at = static_cast<std::size_t>(doc - cache_.docs.data());
    if (++seen_[at] > doc->uses) return false;
    refit_docs_[i] = static_cast<TokenId>(at);
  }
  // As many entries as last time, none more often than last time: each exactly as often.
  fitted_at_ = reinterpret_cast<std::uintptr_t>(entries.data());
  fitted_docs_.swap(refit_docs_);
  return true;
}

void KeywordScorer::fit(std::span<const Scorable> entries) {
  // The same entries as the latest fit have the same statistics.
  if (refits_same_entries(entries)) return;

  // Entries the latest fit cached keep their token numbers; only new contents are tokenized.
  Cache cache;
  std::size_t text_bytes = 0;
  std::size_t id_bytes = 0;
  for (const Scorable& entry : entries) {
    if (!entry.id) continue;
    text_bytes += entry.content.size();
    id_bytes += entry.id->size();
  }
  cache.ids.reserve(entries.size(), id_bytes);
  cache.contents.reserve(text_bytes);
  cache.docs.reserve(entries.size());
  std::vector<std::size_t> df(tokens_.size(), 0);
  // Per token: the last entry whose scan counted it among its distinct tokens.
  constexpr std::size_t NO_ENTRY = ~std::size_t{0};
  std::vector<std::size_t> counted_by(tokens_.size(), NO_ENTRY);
  std::vector<TokenId> in_order;
  std::vector<TokenId> distinct;
  std::size_t total_length = 0;
  bool reusable = true;
  std::vector<TokenId> fitted_docs(entries.size(), NO_TOKEN);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const Scorable& entry = entries[e];
    std::size_t length = 0;
    std::span<const TokenId> list;  // text order, kept in BM25 mode
    if (const CachedDoc* known = cached(entry)) {
      length = known->length;
      list = cache_.list_of(*known);
      const auto set = cache_.set_of(*known);
      distinct.assign(set.begin(), set.end());
      for (const TokenId token : distinct) ++df[token];
    } else {
      in_order.clear();
      for_each_token(entry.content,
                     [&](std::string_view token) { in_order.push_back(tokens_.intern(token)); });
      df.resize(tokens_.size(), 0);
      counted_by.resize(tokens_.size(), NO_ENTRY);
      length = in_order.size();
      if (bm25_) list = in_order;
      // Distinct tokens in order of first occurrence: marking them costs less than sorting,
      // whose comparisons of random numbers the processor mostly mispredicts.
      distinct.clear();
      for (const TokenId id : in_order) {
        if (counted_by[id] != e) {
          counted_by[id] = e;
          distinct.push_back(id);
          ++df[id];
        }
      }
    }
    total_length += length;
    if (!entry.id) {
      reusable = false;
      continue;
    }
    const TokenId position = cache.ids.intern(*entry.id);
    if (position < cache.docs.size()) {
      CachedDoc& same_id = cache.docs[position];
      if (cache.content_of(same_id) == entry.content) {
        ++same_id.uses;
        fitted_docs[e] = position;
        continue;
      }
      // A later entry with the same id replaces the earlier one.
      reusable = false;
    }
    CachedDoc doc{.content_begin = cache.contents.size(),
                  .content_size = entry.content.size(),
                  .set_begin = cache.set_ids.size(),
                  .set_end = cache.set_ids.size() + distinct.size(),
                  .list_begin = cache.list_ids.size(),
                  .list_end = cache.list_ids.size() + list.size(),
                  .length = length,
                  .uses = 1,
                  .source = entry.source};
    cache.contents.append(entry.content);
    cache.set_ids.insert(cache.set_ids.end(), distinct.begin(), distinct.end());
    cache.list_ids.insert(cache.list_ids.end(), list.begin(), list.end());
    if (position < cache.docs.size()) {
      cache.docs[position] = doc;
    } else {
      cache.docs.push_back(doc);
    }
    fitted_docs[e] = position;
  }
  std::optional<TokenInterner> renumbered = live_tokens(cache, df);

  std::vector<double> idf(df.size(), 0.0);
  double max_idf = -1.0;
  for (std::size_t token = 0; token < df.size(); ++token) {
    if (df[token] == 0) continue;
    idf[token] = smoothed_idf(entries.size(), df[token]);
    max_idf = std::max(max_idf, idf[token]);
  }
  fitted_ = true;
  max_idf_ = max_idf < 0.0 ? 1.0 : max_idf;
  avgdl_ = entries.empty()
               ? 1.0
               : static_cast<double>(total_length) / static_cast<double>(entries.size());
  if (renumbered) tokens_ = std::move(*renumbered);
  df_ = std::move(df);
  idf_ = std::move(idf);
  cache_ = std::move(cache);
  reusable_ = reusable;
  fitted_count_ = entries.size();
  fitted_at_ = reinterpret_cast<std::uintptr_t>(entries.data());
  fitted_docs_ = std::move(fitted_docs);
  weights_.reset();
}

std::optional<TokenInterner> KeywordScorer::live_tokens(Cache& cache,
                                                        std::vector<std::size_t>& df) const {
  // Token numbers outlive the entries that held them; renumbering once most are stale keeps the
  // table in proportion to the entries cached, however many different ones were fitted before.
  const auto live = static_cast<std::size_t>(
      std::count_if(df.begin(), df.end(), [](std::size_t count) { return count > 0; }));
  if (tokens_.size() <= 2 * live + 1024) return std::nullopt;
  TokenInterner kept;
  std::vector<TokenId> renumbered(tokens_.size(), NO_TOKEN);
  std::vector<std::size_t> kept_df;
  kept_df.reserve(live);
  for (TokenId token = 0; token < tokens_.size(); ++token) {
    if (df[token] == 0) continue;
    renumbered[token] = kept.intern(tokens_.text(token));
    kept_df.push_back(df[token]);
  }
  for (TokenId& token : cache.set_ids) token = renumbered[token];
  for (TokenId& token : cache.list_ids) token = renumbered[token];
  df = std::move(kept_df);
  return kept;
}

const std::vector<std::string>& KeywordScorer::query_tokens(const std::string& query) {
  if (!query_text_ || *query_text_ != query) {
    query_text_ = query;
    query_tokens_.clear();
    host::TextHashSet seen;
    for (std::string& token : tokenize(query)) {
      if (seen.insert(token).second) query_tokens_.push_back(std::move(token));
    }
  }
  return query_tokens_;
}

const KeywordScorer::CachedDoc* KeywordScorer::Cache::find(const Scorable& entry) const noexcept {
  return doc_at(ids.find(*entry.id), entry);
}

const KeywordScorer::CachedDoc* KeywordScorer::Cache::doc_at(TokenId position,
                                                             const Scorable& entry) const noexcept {
  if (position == NO_TOKEN) return nullptr;
  const CachedDoc& doc = docs[position];
  // The cache's share keeps the source alive, so its address names nothing else.
  if (entry.source && doc.source == entry.source) return &doc;
  return ids.text(position) == *entry.id && content_of(doc) == entry.content ? &doc : nullptr;
}

std::string_view KeywordScorer::Cache::content_of(const CachedDoc& doc) const noexcept {
  return std::string_view(contents).substr(doc.content_begin, doc.content_size);
}

std::span<const KeywordScorer::TokenId> KeywordScorer::Cache::set_of(
    const CachedDoc& doc) const noexcept {
  return std::span(set_ids).subspan(doc.set_begin, doc.set_end - doc.set_begin);
}

std::span<const KeywordScorer::TokenId> KeywordScorer::Cache::list_of(
    const CachedDoc& doc) const noexcept {
  return std::span(list_ids).subspan(doc.list_begin, doc.list_end - doc.list_begin);
}

void KeywordScorer::Cache::index_holders(std::size_t token_count) {
  holders_begin.assign(token_count + 1, 0);
  for (const CachedDoc& doc : docs) {
    for (const TokenId token : set_of(doc)) ++holders_begin[token + 1];
  }
  std::partial_sum(holders_begin.begin(), holders_begin.end(), holders_begin.begin());
  holders.resize(holders_begin.back());
  std::vector<std::size_t> next(holders_begin.begin(), holders_begin.end() - 1);
  for (std::size_t position = 0; position < docs.size(); ++position) {
    for (const TokenId token : set_of(docs[position])) {
      holders[next[token]++] = static_cast<TokenId>(position);
    }
  }
}

std::span<const KeywordScorer::TokenId> KeywordScorer::Cache::holders_of(
    TokenId token) const noexcept {
  if (token + std::size_t{1} >= holders_begin.size()) return {};
  return std::span<const TokenId>(holders).subspan(holders_begin[token],
                                                   holders_begin[token + 1] - holders_begin[token]);
}

const KeywordScorer::CachedDoc* KeywordScorer::fitted_doc(TokenId position,
                                                          const Scorable& entry) const noexcept {
  return entry.id ? cache_.doc_at(position, entry) : nullptr;
}

const KeywordScorer::CachedDoc* KeywordScorer::cached(const Scorable& entry) const noexcept {
  if (!entry.id) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(&entry);
  const std::uintptr_t offset = address - fitted_at_;
  if (address >= fitted_at_ && offset % sizeof(Scorable) == 0 &&
      offset / sizeof(Scorable) < fitted_docs_.size()) {
    // Likely the fitted entry at this position: taken when its id and content agree.
    if (const CachedDoc* doc = fitted_doc(fitted_docs_[offset / sizeof(Scorable)], entry)) {
      return doc;
    }
  }
  return cache_.find(entry);
}

double KeywordScorer::score(const MemoryPlan& plan, const Scorable& entry) {
  // Weights last until the next fit or another query: while they hold, the query's tokens are
  // theirs, and scoring an entry compares the query text once.
  if (!fitted_ || !weights_ || weights_->query != plan.query) {
    const std::vector<std::string>& query = query_tokens(plan.query);
    if (query.empty()) return 0.0;
    if (!fitted_) {
      const host::TextHashSet set = token_set(entry.content);
      std::size_t found = 0;
      for (const std::string& token : query) found += set.count(token);
      return static_cast<double>(found) / static_cast<double>(query.size());
    }
    Weights weights{.query = plan.query};
    for (const std::string& token : query) {
      TokenId id = tokens_.find(token);
      // A number whose token no entry of the latest fit holds (or that a failed fit gave).
      if (id != NO_TOKEN && (id >= df_.size() || df_[id] == 0)) id = NO_TOKEN;
      const double weight = id == NO_TOKEN ? max_idf_ : idf_[id];
      weights.by_token.emplace_back(token, weight);
      weights.ids.push_back(id);
      weights.total += weight;
    }
    if (!bm25_ && weights.total > 0.0) weights.matched_by_doc = matched_by_doc(weights);
    weights_ = std::move(weights);
  }
  if (weights_->total <= 0.0) return 0.0;
  if (bm25_) return bm25_score(entry, *weights_);
  if (const CachedDoc* doc = cached(entry)) {
    const auto position = static_cast<std::size_t>(doc - cache_.docs.data());
    return weights_->matched_by_doc[position] / weights_->total;
  }
  const std::size_t query_size = weights_->ids.size();
  double matched = 0.0;
  const host::TextHashSet fresh = token_set(entry.content);
  for (std::size_t t = 0; t < query_size; ++t) {
    if (fresh.contains(weights_->by_token[t].first)) matched += weights_->by_token[t].second;
  }
  return matched / weights_->total;
}

std::vector<double> KeywordScorer::matched_by_doc(const Weights& weights) {
  // Through the holders of each query token: a query costs what its tokens match, not what
  // every cached entry holds, and each entry's weights still add in query order.
  if (cache_.holders_begin.empty()) cache_.index_holders(tokens_.size());
  std::vector<double> matched(cache_.docs.size(), 0.0);
  for (std::size_t t = 0; t < weights.ids.size(); ++t) {
    if (weights.ids[t] == NO_TOKEN) continue;
    const double weight = weights.by_token[t].second;
    for (const TokenId position : cache_.holders_of(weights.ids[t])) matched[position] += weight;
  }
  return matched;
}

double KeywordScorer::bm25_score(const Scorable& entry, const Weights& weights) const {
  // Occurrences of each query token; no other token's count is read.
  std::vector<double> tf(weights.by_token.size(), 0.0);
  double dl = 0.0;
  if (const CachedDoc* doc = cached(entry)) {
    for (TokenId token : cache_.list_of(*doc)) {
      for (std::size_t t = 0; t < tf.size(); ++t) tf[t] += weights.ids[t] == token ? 1.0 : 0.0;
    }
    dl = static_cast<double>(doc->length);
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
  const TypeProfile* profile = &profile_for(entry.memory_type);
  auto known = std::find_if(weights_.begin(), weights_.end(),
                            [&](const auto& weights) { return weights.first == profile; });
  if (known == weights_.end()) {
    ScoreBreakdown weighted;
    add_weights(weighted, entry.memory_type);
    known = weights_.emplace(weights_.end(), profile, std::move(weighted.weights));
  }
  breakdown.weights = known->second;
  const double total = breakdown.total;
  return {total, std::move(breakdown)};
}

ScoreBreakdown CompositeScorer::signals(const MemoryPlan& plan, const Scorable& entry) {
  const TypeProfile& profile = profile_for(entry.memory_type);
  ScoreBreakdown breakdown;
  breakdown.keyword = keyword_.score(plan, entry);
  if (!plan.entities.empty() || !plan.concepts.empty()) {
    // The entity and concept scores, from one lower-cased copy of the content.
    const LoweredContent content(entry.content);
    breakdown.entity = content.share_found(entities_.of(plan.entities));
    breakdown.concept_ = content.share_found(concepts_.of(plan.concepts));
  }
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

const std::vector<std::string>& CompositeScorer::LoweredItems::of(
    const std::vector<std::string>& plan_items) {
  if (plan_items != items) {
    std::vector<std::string> fresh = lower_items(plan_items);
    items = plan_items;
    lowered = std::move(fresh);
  }
  return lowered;
}

void CompositeScorer::add_weights(ScoreBreakdown& breakdown,
                                  std::optional<MemoryType> memory_type) const {
  const ScoringPolicy& p = policy_;
  // Built in key order at the end of the map: one allocation, no comparisons, no temporary key
  // texts.
  auto& weights = breakdown.weights;
  weights.clear();
  weights.reserve(6);
  weights.emplace_hint(weights.end(), "concept", p.concept_weight);
  weights.emplace_hint(weights.end(), "entity", p.entity_weight);
  weights.emplace_hint(weights.end(), "importance", p.importance_weight);
  weights.emplace_hint(weights.end(), "keyword", p.keyword_weight);
  weights.emplace_hint(weights.end(), "recency", p.recency_weight);
  weights.emplace_hint(weights.end(), "retrieval_boost", profile_for(memory_type).retrieval_boost);
}

}  // namespace korvel::memory
