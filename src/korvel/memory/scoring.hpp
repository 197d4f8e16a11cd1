// Relevance of one memory to a retrieval plan: the weight policy, the four signal scorers and the
// composite that blends them with the memory's stored importance and its type's retrieval boost.
//
// Scorers read a `Scorable`, a non-owning view made from a record, a scoring candidate or a legacy
// entry; the viewed object must outlive the view. A keyword or composite scorer keeps corpus
// statistics and per-query caches, so one instance serves one caller at a time: fit it on a
// candidate set, then score each candidate with the same plan.
//
//   CompositeScorer scorer(ScoringPolicy::from_config(plan.metadata.value("scoring_policy",
//                                                                         Value())));
//   std::vector<Scorable> views; for (const auto& r : records) views.push_back(Scorable::of(r));
//   scorer.fit(plan, views);
//   auto [total, breakdown] = scorer.score(plan, views[0]);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/candidate.hpp"
#include "korvel/memory/entry.hpp"
#include "korvel/memory/plan.hpp"
#include "korvel/memory/profiles.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/retrieval.hpp"
#include "korvel/memory/text.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory {

// Weights of the composite relevance score. Nothing normalises or bounds them.
struct ScoringPolicy {
  double entity_weight = 0.3;
  double concept_weight = 0.4;
  double keyword_weight = 0.2;
  double recency_weight = 0.1;
  double embedding_weight = 0.0;  // carried for callers; no scorer here reads it
  double importance_weight = 0.2;

  static ScoringPolicy default_() { return {}; }
  // A policy from a weight map: null or an empty map gives the defaults, a missing key its
  // field's default, unknown keys are ignored and values are taken unchanged. A weight that is
  // not a number is a TypeError, as is a config that is neither null nor a map.
  static ScoringPolicy from_config(const Value& config = Value());

  bool operator==(const ScoringPolicy&) const = default;
};

// The read view of an entry that every scorer takes.
struct Scorable {
  std::optional<std::string_view> id{};  // absent: never cached by the keyword scorer
  std::string_view content{};
  std::optional<MemoryType> memory_type{};
  std::optional<host::Timestamp> created_at{};
  std::optional<std::string_view> timestamp{};  // legacy ISO-8601 text, read without created_at
  double importance_score = 0.0;
  // What the view reads, when it is shared and never changes (a shared record, a row a backend
  // keeps): the keyword scorer knows its cached entry by this pointer alone.
  std::shared_ptr<const void> source{};

  static Scorable of(const MemoryRecord& record);
  // A view of `*record` that carries the share as its source; `record` must not be null.
  static Scorable of(const SharedRecord& record);
  static Scorable of(const ScoringCandidate& candidate);
  static Scorable of(const MemoryEntry& entry);
};

// Year 1, January 1, midnight, naive: the time of an entry without a readable time.
host::Timestamp min_entry_time();

// An entry's time: `created_at` as it is (naive or aware), else its `timestamp` text read as
// ISO 8601, else (absent, empty or unreadable) `min_entry_time()`. Never raises.
host::Timestamp entry_time(const Scorable& entry);

// How well an entry's content covers the plan's query words, in [0, 1]: the IDF-weighted share
// of distinct query tokens present, or a BM25 rating. Unfitted, the plain share of query tokens.
// Token caches are keyed by (id, content), or by the shared source an entry views: an entry
// whose content changed is tokenized afresh.
// They last from one fit to the next for the entries both fits share, and a refit on the very
// same entries reuses the corpus statistics too; only the latest fit's entries stay cached.
class KeywordScorer {
 public:
  // ValueError when k1 < 0 or b is outside [0, 1], where a BM25 term could be undefined.
  explicit KeywordScorer(bool bm25 = false, double k1 = 1.5, double b = 0.75);

  // Replaces the corpus statistics and per-entry token caches with those of `entries`.
  void fit(std::span<const Scorable> entries);
  double score(const MemoryPlan& plan, const Scorable& entry);

  // How many entries have cached tokens: the distinct ids of the latest fit.
  std::size_t cached_entries() const noexcept { return cache_.docs.size(); }

 private:
  using TokenId = TokenInterner::Id;
  static constexpr TokenId NO_TOKEN = TokenInterner::NONE;
  // A fitted entry with an id, as ranges of its cache: its content, its distinct token numbers
  // (in order of first occurrence) and its token numbers in text order (BM25 mode only).
  struct CachedDoc {
    std::size_t content_begin = 0, content_size = 0;
    std::size_t set_begin = 0, set_end = 0;
    std::size_t list_begin = 0, list_end = 0;
    std::size_t length = 0;                // tokens, repetitions counted
    std::size_t uses = 0;                  // entries of the fit it stands for
    std::shared_ptr<const void> source{};  // its entry's source, kept so its address stays its own
  };
  // The token caches of one fit's entries that have an id.
  struct Cache {
    TokenInterner ids;  // an entry's id -> its position in `docs`
    std::string contents;
    std::vector<CachedDoc> docs;
    std::vector<TokenId> set_ids;
    std::vector<TokenId> list_ids;
    // Per token number n, the positions in `docs` of the entries holding it: `holders` from
    // `holders_begin[n]` to `holders_begin[n + 1]`. Built on the first query after a fit.
    std::vector<std::size_t> holders_begin;
    std::vector<TokenId> holders;

    // The entry of `entry`'s id when it is `entry`'s (see `doc_at`).
    const CachedDoc* find(const Scorable& entry) const noexcept;
    // The entry at `position` when it views `entry`'s shared source, else when it has `entry`'s
    // id and content; nullptr otherwise.
    const CachedDoc* doc_at(TokenId position, const Scorable& entry) const noexcept;
    std::string_view content_of(const CachedDoc& doc) const noexcept;
    std::span<const TokenId> set_of(const CachedDoc& doc) const noexcept;
    std::span<const TokenId> list_of(const CachedDoc& doc) const noexcept;
    void index_holders(std::size_t token_count);
    std::span<const TokenId> holders_of(TokenId token) const noexcept;
  };
  struct Weights {
    std::string query;
    std::vector<std::pair<std::string, double>> by_token;  // query-token order
    std::vector<TokenId> ids;                              // NO_TOKEN: no fitted entry holds it
    double total = 0.0;
    // Per cached entry (its position in the cache's `docs`), the weights of the query tokens it
    // holds, added in query order. Left empty in BM25 mode.
    std::vector<double> matched_by_doc{};
  };

  bool refits_same_entries(std::span<const Scorable> entries);
  // The token table renumbered to the tokens `df` counts, with `cache` and `df` renumbered to
  // match; nothing when few tokens are stale.
  std::optional<TokenInterner> live_tokens(Cache& cache, std::vector<std::size_t>& df) const;
  const std::vector<std::string>& query_tokens(const std::string& query);
  // The cached entry at `position` when it has `entry`'s id and content.
  const CachedDoc* fitted_doc(TokenId position, const Scorable& entry) const noexcept;
  const CachedDoc* cached(const Scorable& entry) const noexcept;
  std::vector<double> matched_by_doc(const Weights& weights);
  double bm25_score(const Scorable& entry, const Weights& weights) const;

  bool bm25_;
  double k1_;
  double b_;
  // Fitted corpus: token numbers last across fits; `df_[n]` counts the latest fit's entries
  // holding token n (0: a token only earlier fits held) and `idf_[n]` is its idf.
  bool fitted_ = false;
  TokenInterner tokens_{};
  std::vector<std::size_t> df_{};
  std::vector<double> idf_{};
  double max_idf_ = 1.0;
  double avgdl_ = 1.0;
  Cache cache_{};
  // Whether every entry of the latest fit had an id and is the cached one: a refit on the same
  // entries then needs no statistics.
  bool reusable_ = false;
  std::size_t fitted_count_ = 0;
  // Where the latest fit's entries lay and which cached entry each was (NO_TOKEN: none): the
  // same entries are usually scored in place, and their position then finds their cache
  // without a hash look-up. Only compared as addresses, never read through.
  std::uintptr_t fitted_at_ = 0;
  std::vector<TokenId> fitted_docs_{};
  std::vector<std::size_t> seen_{};    // per cached entry, while checking a refit
  std::vector<TokenId> refit_docs_{};  // per entry, while checking a refit
  std::optional<std::string> query_text_{};
  std::vector<std::string> query_tokens_{};
  std::optional<Weights> weights_{};
};

// Share of the plan's entities (or concepts) found in the content as case-insensitive substrings;
// each list item counts on its own, an empty item always matches; 0.0 for an empty list.
class EntityScorer {
 public:
  double score(const MemoryPlan& plan, const Scorable& entry) const;
};
class ConceptScorer {
 public:
  double score(const MemoryPlan& plan, const Scorable& entry) const;
};

// Freshness e^(-age_days / horizon) in [0, 1], against the naive UTC clock read on each call. An
// entry without a readable time, an aware entry time, or a horizon of 0 or less gives 0.5; a
// future time gives 1.0. The horizon is `half_life_days` when given, else `max_age` days.
class RecencyScorer {
 public:
  explicit RecencyScorer(std::int64_t max_age = 365) : max_age_(max_age) {}
  double score(const MemoryPlan& plan, const Scorable& entry,
               std::optional<double> half_life_days = std::nullopt) const;

 private:
  std::int64_t max_age_;
};

// ((1 - iw) * relevance + iw * importance) * retrieval boost, limited to [0, 1], where relevance
// is the policy-weighted sum of the entity, concept, keyword and recency signals. A NaN total
// stays NaN, so the orderings rank it last.
class CompositeScorer {
 public:
  explicit CompositeScorer(std::optional<ScoringPolicy> policy = std::nullopt)
      : policy_(policy.value_or(ScoringPolicy{})) {}

  const ScoringPolicy& policy() const noexcept { return policy_; }
  // Replaces the weights and keeps the fitted corpus statistics, so one fit serves many weight
  // sets over the same candidates.
  void set_policy(const ScoringPolicy& policy) noexcept {
    policy_ = policy;
    weights_.clear();
  }
  // Fits the keyword statistics on the candidate set; `plan` is not read.
  void fit(const MemoryPlan& plan, std::span<const Scorable> entries);
  std::pair<double, ScoreBreakdown> score(const MemoryPlan& plan, const Scorable& entry);
  // `score`'s breakdown without its weight map, for callers that rank many entries and report
  // few: `add_weights` completes it.
  ScoreBreakdown signals(const MemoryPlan& plan, const Scorable& entry);
  // Fills `breakdown.weights` as `score` does for an entry of `memory_type`.
  void add_weights(ScoreBreakdown& breakdown, std::optional<MemoryType> memory_type) const;

 private:
  ScoringPolicy policy_;
  KeywordScorer keyword_{};
  RecencyScorer recency_{365};
  // A plan's entity or concept list and its lower-cased copy, kept while the plan's list stays
  // the same: the items are lower-cased once for all the candidates a plan is scored against.
  struct LoweredItems {
    std::vector<std::string> items{};
    std::vector<std::string> lowered{};

    const std::vector<std::string>& of(const std::vector<std::string>& plan_items);
  };

  LoweredItems entities_{};
  LoweredItems concepts_{};
  // The policy's weight map for each type profile met so far (its retrieval boost differs): a
  // score copies it, which costs less than building it.
  std::vector<std::pair<const TypeProfile*, WeightMap>> weights_{};
};

}  // namespace korvel::memory
