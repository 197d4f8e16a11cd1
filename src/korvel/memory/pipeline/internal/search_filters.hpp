// The post-filters of a search, their once-per-process warnings and the guarded feature assembly.
//
// Every filter runs over the hits stage-one retrieval already returned; none reaches the backend.
// When a filter or the minimum-score gate turns a non-empty list into an empty one, an operator
// is told once per process (per filter name; per strategy and threshold) that the emptiness came
// from the filter and not from the corpus. Warnings go to the "korvel.memory.pipeline.search"
// logger.
//
//   hits = narrow(std::move(hits), "min_importance", 0.5,
//                 at_least(&MemoryRecord::importance_score, 0.5));
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/memory/plan.hpp"
#include "korvel/memory/retrieval.hpp"
#include "korvel/memory/selection.hpp"

namespace korvel::memory::pipeline::internal {

inline constexpr const char* SEARCH_LOGGER = "korvel.memory.pipeline.search";

using HitPredicate = std::function<bool(const RetrievalResult&)>;

// The hits `keep` holds for, in order (`keep` called once per hit); an empty input comes back as
// it is without calling `keep`. Emptying a non-empty list reports the filter (see below).
std::vector<RetrievalResult> narrow(std::vector<RetrievalResult> results, const std::string& name,
                                    const Value& value, const HitPredicate& keep);

// The record's score `field` is at least `floor` (inclusive).
HitPredicate at_least(double MemoryRecord::*field, double floor);

// Warns that filter `name` with `value` removed all `candidates` hits; once per filter name.
void warn_post_filter_emptied(const std::string& name, const Value& value, std::int64_t candidates);

// Warns that `threshold` removed every hit of `strategy` whose best score was `best`; once per
// (strategy, threshold).
void warn_min_score_emptied(StrategyType strategy, double threshold, double best);

// The selection features of `result` among the candidates of `features`, or nullopt (warned once
// per entry type) when they cannot be assembled.
std::optional<std::vector<double>> features_or_none(const RetrievalResult& result,
                                                    const CandidateFeatures& features);

}  // namespace korvel::memory::pipeline::internal
