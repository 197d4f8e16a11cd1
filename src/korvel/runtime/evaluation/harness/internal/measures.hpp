// The benchmark's per-case measures: retrieval measures over the ranked source ids a pipeline
// returned, answer measures over its answer, and the cosine of two embeddings.
//
// Every measure but `cosine` answers none when the case gives nothing to measure (no expected
// ids, no expected answer); none is "not applicable", never a measured 0.0. Ids match by exact
// text. Ranks start at 1. A retrieved id that repeats counts at its first rank only in average
// precision and nDCG, and an expected id listed twice counts once everywhere, so every retrieval
// measure stays within 0..1; the other measures count distinct ids. Pure functions, safe to call
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/ordered_map.hpp"

namespace korvel::runtime::evaluation::harness::internal {

using Ids = std::vector<std::string>;
using Grades = host::OrderedMap<std::string, std::int64_t>;

// Share of the distinct expected ids found anywhere in `retrieved`.
std::optional<double> hit_rate(const Ids& retrieved, const Ids& expected);

// 1 / the rank of the first expected id in `retrieved`; 0.0 when none is there.
std::optional<double> reciprocal_rank(const Ids& retrieved, const Ids& expected);

// Sum of hits / rank at the first rank of each expected id, over the distinct expected ids.
std::optional<double> average_precision(const Ids& retrieved, const Ids& expected);

// Normalized discounted cumulative gain over the whole list (discount log2(rank + 1)). Graded by
// (2^grade − 1) when `graded` has entries, `expected` then unread, a negative grade gaining 0 and
// a large one computed without overflow; otherwise 1 per expected id. 0.0 when the ideal gain is
// 0; none when ungraded and `expected` is empty.
std::optional<double> ndcg(const Ids& retrieved, const Ids& expected,
                           const std::optional<Grades>& graded = std::nullopt);

// Distinct expected ids among the first `k` retrieved (a list slice `[:k]`; none = all), over the
// length of that cut. None when `expected`, `retrieved` or the cut is empty.
std::optional<double> precision_at_k(const Ids& retrieved, const Ids& expected,
                                     std::optional<std::int64_t> k = std::nullopt);

// Distinct expected ids among the first `k` retrieved, over the number of distinct expected ids.
// None when `expected` is empty.
std::optional<double> recall_at_k(const Ids& retrieved, const Ids& expected,
                                  std::optional<std::int64_t> k = std::nullopt);

// 1.0 when both texts, trimmed of Unicode white space and lower-cased, are equal, else 0.0. None
// when `expected_answer` is empty (white space alone is not empty).
std::optional<double> exact_match(std::string_view answer, std::string_view expected_answer);

// F1 of the tokens the two texts share, counted as multisets after `normalize_for_f1`; 0.0 when
// either side has no token. None when `expected_answer` is empty.
std::optional<double> token_f1(std::string_view answer, std::string_view expected_answer);

// `text` lower-cased, without the 32 ASCII punctuation characters (so "don't" is "dont"), with
// the whole words "a", "an" and "the" blanked, split at runs of Unicode white space.
std::vector<std::string> normalize_for_f1(std::string_view text);

// a·b over the shorter length, divided by the norms of the whole vectors; 0.0 for an empty or
// all-zero vector. Not clamped.
double cosine(std::span<const double> a, std::span<const double> b);

}  // namespace korvel::runtime::evaluation::harness::internal
