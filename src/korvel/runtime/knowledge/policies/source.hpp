// Source by source, which retrieved items may be used, how strongly each source's scores count
// and which sources come first.
//
// `SourceSelectionExecutor` applies a shared `SourceSelectionPolicy` (read afresh at every call)
// to a list of items in three independent steps: `filter_sources` drops items, `apply_weights`
// scales their scores in place and `sort_by_priority` orders them. Items are knowledge chunks,
// retrieval candidates or `Value` maps. A candidate's source id is its chunk's `source_id` (or
// its source's `id`), its provider its source's `provider`, and its content type and tags come
// from its chunk's metadata; a chunk's provider, content type and tags come from its metadata;
// a map's from its keys, then from its "metadata" map.
//
//   auto policy = std::make_shared<SourceSelectionPolicy>();
//   policy->source_rules.insert_or_assign("manual", SourceRule{.source_id = "manual",
//                                                              .priority = 2.0, .weight = 1.5});
//   SourceSelectionExecutor executor(policy);
//   std::vector<contracts::RetrievalCandidate> kept = executor.filter_sources(candidates);
//   executor.apply_weights(kept);
//   kept = executor.sort_by_priority(kept);
#pragma once

#include <boost/describe/class.hpp>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"

namespace korvel::runtime::knowledge::policies {

// The settings of one source; found by its key in `source_rules`, never by `source_id`.
struct SourceRule {
  std::string source_id{};
  double priority = 1.0;  // higher comes first
  double weight = 1.0;    // factor on the source's scores
  bool enabled = true;    // false drops the source's items
  bool operator==(const SourceRule&) const = default;
};
BOOST_DESCRIBE_STRUCT(SourceRule, (), (source_id, priority, weight, enabled))

// Every list constraint is active only when its list is non-empty.
struct SourceSelectionPolicy {
  std::int64_t max_per_source = 5;
  double min_score = 0.3;
  std::optional<std::vector<std::string>> allowed_sources{};
  std::optional<std::vector<std::string>> blocked_sources{};
  std::optional<std::vector<std::string>> allowed_providers{};
  std::optional<std::vector<std::string>> allowed_content_types{};
  std::optional<std::vector<std::string>> required_tags{};
  host::OrderedMap<std::string, SourceRule> source_rules{};
  double default_priority = 1.0;
  double default_weight = 1.0;
  bool prefer_recent = false;
  std::optional<std::int64_t> max_age_days{};
  bool operator==(const SourceSelectionPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(SourceSelectionPolicy, (),
                      (max_per_source, min_score, allowed_sources, blocked_sources,
                       allowed_providers, allowed_content_types, required_tags, source_rules,
                       default_priority, default_weight, prefer_recent, max_age_days))

// The item types the executor reads.
template <class T>
concept SelectableItem = std::same_as<T, contracts::KnowledgeChunk> ||
    std::same_as<T, contracts::RetrievalCandidate> || std::same_as<T, Value>;

class SourceSelectionExecutor {
 public:
  // Keeps `policy` itself (later changes to it apply). TypeError "policy must not be null".
  explicit SourceSelectionExecutor(std::shared_ptr<const SourceSelectionPolicy> policy);

  // The items that pass, in input order. A map item whose "score" is not a number, or whose
  // tags are neither a list, a map nor a text, raises TypeError; a "metadata" that is neither
  // empty nor a map raises AttributeError.
  template <SelectableItem T>
  std::vector<T> filter_sources(const std::vector<T>& candidates) const;

  // Multiplies each item's score by its rule's weight (enabled or not), else the default
  // weight, and gives back `candidates`. A map item without "score" raises AttributeError; the
  // items before it keep their new scores.
  template <SelectableItem T>
  std::vector<T>& apply_weights(std::vector<T>& candidates) const;

  // The items by priority, then score, higher first; equal items keep their input order.
  template <SelectableItem T>
  std::vector<T> sort_by_priority(const std::vector<T>& candidates) const;

 private:
  std::shared_ptr<const SourceSelectionPolicy> policy_;
};

}  // namespace korvel::runtime::knowledge::policies
