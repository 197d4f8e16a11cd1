#include "korvel/memory/pipeline/internal/search_filters.hpp"

#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/pipeline/internal/once_set.hpp"

namespace korvel::memory::pipeline::internal {
namespace {

OnceSet& warned_post_filter() {
  static OnceSet set;
  return set;
}
BasicOnceSet<std::pair<std::string, double>>& warned_min_score() {
  static BasicOnceSet<std::pair<std::string, double>> set;
  return set;
}
OnceSet& warned_featureless() {
  static OnceSet set;
  return set;
}

}  // namespace

std::vector<RetrievalResult> narrow(std::vector<RetrievalResult> results, const std::string& name,
                                    const Value& value, const HitPredicate& keep) {
  if (results.empty()) return results;
  const auto before = static_cast<std::int64_t>(results.size());
  // Compacted in place: hits are large, and a filter that keeps them all moves none.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!keep(results[i])) continue;
    if (kept != i) results[kept] = std::move(results[i]);
    ++kept;
  }
  results.erase(results.begin() + static_cast<std::ptrdiff_t>(kept), results.end());
  if (results.empty()) warn_post_filter_emptied(name, value, before);
  return results;
}

HitPredicate at_least(double MemoryRecord::*field, double floor) {
  return [field, floor](const RetrievalResult& hit) { return (*hit.entry).*field >= floor; };
}

void warn_post_filter_emptied(const std::string& name, const Value& value,
                              std::int64_t candidates) {
  if (!warned_post_filter().first(name)) return;
  logging::get_named_logger(SEARCH_LOGGER)
      ->warning(host::percent_format(
          "Filter %s=%r removed EVERY one of the %d candidates this query retrieved, so the empty "
          "result comes from the filter and not from the corpus. These predicates are "
          "POST-filters over the records stage-one retrieval already surfaced for the query text "
          "\u2014 none is pushed into the backend \u2014 so a matching record that ranks below the "
          "retrieved window is never seen by them. If you meant 'every record matching this "
          "filter' rather than 'the matching ones among the most relevant', raise `limit`. "
          "Reported once per filter per process, so other values of %s will empty silently; the "
          "filtering is unchanged.",
          {Value(name), value, Value(candidates), Value(name)}));
}

void warn_min_score_emptied(StrategyType strategy, double threshold, double best) {
  const std::string strategy_name = to_string(strategy);
  if (!warned_min_score().first({strategy_name, threshold})) return;
  logging::get_named_logger(SEARCH_LOGGER)
      ->warning(host::percent_format(
          "min_score=%s removed EVERY candidate for strategy %r, whose best score on this query "
          "was %.4f. min_score is compared against the raw strategy score, and those scales "
          "differ per strategy: 'rrf' fuses by reciprocal rank so its whole range sits near zero, "
          "while 'semantic' is a cosine approaching one. A threshold carried over from another "
          "strategy silently empties every search \u2014 compare it against the best score "
          "above, not against a value that worked elsewhere. Reported once per (strategy, "
          "min_score) per process; the gate is unchanged.",
          {Value(threshold), Value(strategy_name), Value(best)}));
}

std::optional<std::vector<double>> features_or_none(const RetrievalResult& result,
                                                    const CandidateFeatures& features) {
  try {
    return features.of(result);
  } catch (const std::exception& error) {
    const std::string key = "MemoryRecord";  // the one entry type a hit carries
    if (warned_featureless().first(key)) {
      logging::get_named_logger(SEARCH_LOGGER)
          ->warning(host::percent_format(
                        "could not assemble selection features for a %s entry; the hit is "
                        "returned without them and cannot be trained on. Reported once per entry "
                        "type per process.",
                        {Value(key)}),
                    {{"error_type", host::class_name_of(error)}, {"error", error.what()}});
    }
    return std::nullopt;
  }
}

}  // namespace korvel::memory::pipeline::internal
