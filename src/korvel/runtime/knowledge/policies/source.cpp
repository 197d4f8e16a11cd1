#include "korvel/runtime/knowledge/policies/source.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::knowledge::policies {

namespace {

using contracts::KnowledgeChunk;
using contracts::RetrievalCandidate;

const Value& empty_map() {
  static const Value empty = Value::object();
  return empty;
}

// A map item's entry, or nullptr when it has none (a non-map item has no entries).
const Value* entry(const Value& item, std::string_view key) {
  if (!item.is_object()) return nullptr;
  auto found = item.find(key);
  return found == item.end() ? nullptr : &*found;
}

double number_or_raise(const Value& value, std::string_view what) {
  if (value.is_number() || value.is_boolean()) {
    return value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
  }
  throw TypeError(std::string(what) + " must be a number, got " +
                  std::string(host::type_name(value)));
}

// --- what each item type offers -------------------------------------------------------------

std::optional<std::string> source_id_of(const KnowledgeChunk& chunk) { return chunk.source_id; }
std::optional<std::string> source_id_of(const RetrievalCandidate& candidate) {
  return candidate.chunk->source_id.empty() ? candidate.source.id : candidate.chunk->source_id;
}
std::optional<std::string> source_id_of(const Value& item) {
  const Value* id = entry(item, "source_id");
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

std::optional<double> score_of(const KnowledgeChunk& chunk) { return chunk.score; }
std::optional<double> score_of(const RetrievalCandidate& candidate) { return candidate.score; }
std::optional<double> score_of(const Value& item) {
  const Value* score = entry(item, "score");
  if (!score) return std::nullopt;
  return number_or_raise(*score, "score");
}

void set_score(KnowledgeChunk& chunk, double score) { chunk.score = score; }
void set_score(RetrievalCandidate& candidate, double score) { candidate.score = score; }
void set_score(Value& item, double score) { item["score"] = score; }

// The item's own attribute ("provider", "content_type", "tags"), absent when it has none.
std::optional<Value> own_attribute(const KnowledgeChunk&, std::string_view) { return std::nullopt; }
std::optional<Value> own_attribute(const RetrievalCandidate& candidate, std::string_view name) {
  if (name == "provider") return Value(candidate.source.provider);
  return std::nullopt;
}
std::optional<Value> own_attribute(const Value& item, std::string_view name) {
  const Value* value = entry(item, name);
  if (!value) return std::nullopt;
  return *value;
}

// The map the fallback keys are read from: empty when missing or empty.
const Value& metadata_of(const Value* metadata) {
  if (!metadata || !host::truthy(*metadata)) return empty_map();
  if (!metadata->is_object()) {
    throw AttributeError("item metadata must be a map, got " +
                         std::string(host::type_name(*metadata)));
  }
  return *metadata;
}
const Value& metadata_of(const KnowledgeChunk& chunk) { return metadata_of(&chunk.metadata); }
const Value& metadata_of(const RetrievalCandidate& candidate) {
  return metadata_of(&candidate.chunk->metadata);
}
const Value& metadata_of(const Value& item) { return metadata_of(entry(item, "metadata")); }

// The own attribute when present and truthy, else the metadata entry of the same name.
template <class T>
std::optional<Value> attribute_or_metadata(const T& item, std::string_view name) {
  if (auto own = own_attribute(item, name); own && host::truthy(*own)) return own;
  const Value* from_metadata = entry(metadata_of(item), name);
  if (!from_metadata) return std::nullopt;
  return *from_metadata;
}

bool listed(const std::vector<std::string>& list, const Value& value) {
  if (!value.is_string()) return false;
  return std::find(list.begin(), list.end(), value.get_ref<const std::string&>()) != list.end();
}

bool listed(const std::vector<std::string>& list, const std::optional<std::string>& value) {
  return value && std::find(list.begin(), list.end(), *value) != list.end();
}

bool active(const std::optional<std::vector<std::string>>& list) { return list && !list->empty(); }

// Whether `tag` is among `tags`: a list holds it as an element, a map as a key, a text as
// itself (a single tag).
bool carries(const Value& tags, const std::string& tag) {
  if (tags.is_array()) {
    return std::any_of(tags.begin(), tags.end(), [&](const Value& t) {
      return t.is_string() && t.get_ref<const std::string&>() == tag;
    });
  }
  if (tags.is_object()) return tags.contains(tag);
  if (tags.is_string()) return tags.get_ref<const std::string&>() == tag;
  throw TypeError("tags must be a list of texts, got " + std::string(host::type_name(tags)));
}

// A provider or content type passes when it is unknown or listed.
template <class T>
bool known_value_listed(const T& item, std::string_view name,
                        const std::vector<std::string>& allowed) {
  std::optional<Value> value = attribute_or_metadata(item, name);
  if (!value || !host::truthy(*value)) return true;
  return listed(allowed, *value);
}

}  // namespace

SourceSelectionExecutor::SourceSelectionExecutor(
    std::shared_ptr<const SourceSelectionPolicy> policy)
    : policy_(std::move(policy)) {
  if (!policy_) throw TypeError("policy must not be null");
}

template <SelectableItem T>
std::vector<T> SourceSelectionExecutor::filter_sources(const std::vector<T>& candidates) const {
  const SourceSelectionPolicy& policy = *policy_;
  std::vector<T> kept;
  for (const T& item : candidates) {
    const std::optional<std::string> source_id = source_id_of(item);
    const SourceRule* rule = source_id ? policy.source_rules.get(*source_id) : nullptr;
    if (rule && !rule->enabled) continue;
    if (active(policy.allowed_sources) && !listed(*policy.allowed_sources, source_id)) continue;
    if (active(policy.blocked_sources) && listed(*policy.blocked_sources, source_id)) continue;
    if (score_of(item).value_or(0.0) < policy.min_score) continue;
    if (active(policy.allowed_providers) &&
        !known_value_listed(item, "provider", *policy.allowed_providers)) {
      continue;
    }
    if (active(policy.allowed_content_types) &&
        !known_value_listed(item, "content_type", *policy.allowed_content_types)) {
      continue;
    }
    if (active(policy.required_tags)) {
      const Value tags = attribute_or_metadata(item, "tags").value_or(Value::array());
      const bool all_carried =
          std::all_of(policy.required_tags->begin(), policy.required_tags->end(),
                      [&](const std::string& tag) { return carries(tags, tag); });
      if (!all_carried) continue;
    }
    kept.push_back(item);
  }
  return kept;
}

template <SelectableItem T>
std::vector<T>& SourceSelectionExecutor::apply_weights(std::vector<T>& candidates) const {
  const SourceSelectionPolicy& policy = *policy_;
  for (T& item : candidates) {
    const std::optional<double> score = score_of(item);
    if (!score) throw AttributeError("item has no score to weight");
    const std::optional<std::string> source_id = source_id_of(item);
    const SourceRule* rule = source_id ? policy.source_rules.get(*source_id) : nullptr;
    set_score(item, *score * (rule ? rule->weight : policy.default_weight));
  }
  return candidates;
}

template <SelectableItem T>
std::vector<T> SourceSelectionExecutor::sort_by_priority(const std::vector<T>& candidates) const {
  const SourceSelectionPolicy& policy = *policy_;
  struct Keyed {
    double priority;
    double score;
    std::size_t at;
  };
  std::vector<Keyed> keys;
  keys.reserve(candidates.size());
  for (std::size_t at = 0; at < candidates.size(); ++at) {
    const std::optional<std::string> source_id = source_id_of(candidates[at]);
    const SourceRule* rule = source_id ? policy.source_rules.get(*source_id) : nullptr;
    keys.push_back({rule ? rule->priority : policy.default_priority,
                    score_of(candidates[at]).value_or(0.0), at});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.score > b.score;
  });
  std::vector<T> sorted;
  sorted.reserve(candidates.size());
  for (const Keyed& key : keys) sorted.push_back(candidates[key.at]);
  return sorted;
}

template std::vector<KnowledgeChunk> SourceSelectionExecutor::filter_sources(
    const std::vector<KnowledgeChunk>&) const;
template std::vector<RetrievalCandidate> SourceSelectionExecutor::filter_sources(
    const std::vector<RetrievalCandidate>&) const;
template std::vector<Value> SourceSelectionExecutor::filter_sources(
    const std::vector<Value>&) const;
template std::vector<KnowledgeChunk>& SourceSelectionExecutor::apply_weights(
    std::vector<KnowledgeChunk>&) const;
template std::vector<RetrievalCandidate>& SourceSelectionExecutor::apply_weights(
    std::vector<RetrievalCandidate>&) const;
template std::vector<Value>& SourceSelectionExecutor::apply_weights(std::vector<Value>&) const;
template std::vector<KnowledgeChunk> SourceSelectionExecutor::sort_by_priority(
    const std::vector<KnowledgeChunk>&) const;
template std::vector<RetrievalCandidate> SourceSelectionExecutor::sort_by_priority(
    const std::vector<RetrievalCandidate>&) const;
template std::vector<Value> SourceSelectionExecutor::sort_by_priority(
    const std::vector<Value>&) const;

}  // namespace korvel::runtime::knowledge::policies
