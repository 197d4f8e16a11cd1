#include "korvel/runtime/knowledge/storage_impl.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/text.hpp"
#include "korvel/runtime/knowledge/filters.hpp"

namespace korvel::runtime::knowledge {

namespace {

using contracts::KnowledgeChunk;

template <class Bucket>
std::optional<StoredValue> held_in(const Bucket& bucket, const std::string& key) {
  const auto* held = bucket.get(key);
  if (!held) return std::nullopt;
  return *held;
}

template <class Entries>
bool erase_from(Entries* bucket, const std::string& key) {
  return bucket != nullptr && bucket->erase(key);
}

template <class Bucket>
std::vector<StoredValue> values_of(const Bucket& bucket) {
  std::vector<StoredValue> values;
  values.reserve(bucket.size());
  for (const auto& [key, value] : bucket) values.push_back(value);
  return values;
}

const KnowledgeChunk* chunk_in(const StoredValue& value) {
  const auto* chunk = std::get_if<std::shared_ptr<const KnowledgeChunk>>(&value);
  return chunk ? chunk->get() : nullptr;
}

bool flag_set(const Value& metadata, std::string_view flag) {
  const Value* entry = host::find_key(metadata, flag);
  return entry != nullptr && host::truthy(*entry);
}

bool indexable(const KnowledgeChunk& chunk) {
  return !flag_set(chunk.metadata, "is_deleted") &&
         !flag_set(chunk.metadata, contracts::PARENT_MARKER);
}

// Whether the keyword index would hold the same entry for `next` as it holds for `previous`:
// both chunks with map metadata, the same text and source, both indexed or both not. A
// re-embedded chunk is written again with its text unchanged; tokenizing it anew would give
// the same postings.
bool same_index_entry(const StoredValue& previous, const StoredValue& next) {
  const KnowledgeChunk* before = chunk_in(previous);
  const KnowledgeChunk* after = chunk_in(next);
  if (!before || !after || !after->metadata.is_object() || !before->metadata.is_object()) {
    return false;
  }
  return before->content == after->content && before->source_id == after->source_id &&
         indexable(*before) == indexable(*after);
}

// The text `search_text` looks in: a chunk's content, a text itself, a map's values (text
// forms) joined by blanks; nothing for anything else.
std::string content_text(const StoredValue& value) {
  if (const KnowledgeChunk* chunk = chunk_in(value)) return chunk->content;
  const Value* plain = std::get_if<Value>(&value);
  if (!plain) return {};
  if (plain->is_string()) return plain->get<std::string>();
  if (!plain->is_object()) return {};
  std::string joined;
  bool first = true;
  for (const auto& item : plain->items()) {
    if (!first) joined.push_back(' ');
    joined += host::str_form(item.value());
    first = false;
  }
  return joined;
}

std::size_t count_occurrences(std::string_view text, std::string_view query) {
  if (query.empty()) return host::unicode::length(text) + 1;
  std::size_t count = 0;
  for (std::size_t at = text.find(query); at != std::string_view::npos;
       at = text.find(query, at + query.size())) {
    ++count;
  }
  return count;
}

void check_top_k(std::int64_t top_k) {
  if (top_k < 0) throw ValueError("top_k must not be negative, got " + std::to_string(top_k));
}

void check_finite(std::span<const double> vector, std::string_view what) {
  for (double component : vector) {
    if (!std::isfinite(component)) {
      throw ValueError(std::string(what) + " holds a non-finite component (" +
                       host::repr_float(component) + ")");
    }
  }
}

Embedding embedding_from(const StoredValue& value) {
  const Value* plain = std::get_if<Value>(&value);
  if (!plain || !plain->is_array()) {
    throw TypeError("an embedding must be a list of numbers");
  }
  std::vector<double> components;
  components.reserve(plain->size());
  for (const Value& component : *plain) {
    if (!component.is_number()) {
      throw TypeError("an embedding must be a list of numbers, got " +
                      std::string(host::type_name(component)) + " in it");
    }
    components.push_back(component.get<double>());
  }
  return std::make_shared<const std::vector<double>>(std::move(components));
}

// The map a filter is matched against: a chunk's metadata, a map itself, else an empty map.
const Value& filter_metadata(const StoredValue& held) {
  static const Value empty = Value::object();
  if (const KnowledgeChunk* chunk = chunk_in(held)) {
    return chunk->metadata.is_object() ? chunk->metadata : empty;
  }
  if (const Value* plain = std::get_if<Value>(&held); plain && plain->is_object()) return *plain;
  return empty;
}

}  // namespace

// --- metadata and binary stores -------------------------------------------------------------

namespace internal {

template <class Concern>
async::Task<void> PlainValueStore<Concern>::store(std::string key, StoredValue value,
                                                  std::optional<StoredValue> /*metadata*/,
                                                  std::optional<std::string> tenant) {
  buckets_.writable_bucket(tenant).insert_or_assign(std::move(key), std::move(value));
  co_return;
}

template <class Concern>
async::Task<std::optional<StoredValue>> PlainValueStore<Concern>::get(
    std::string key, std::optional<std::string> tenant) {
  co_return held_in(buckets_.bucket(tenant), key);
}

template <class Concern>
async::Task<bool> PlainValueStore<Concern>::delete_(std::string key,
                                                    std::optional<std::string> tenant) {
  co_return erase_from(buckets_.existing_bucket(tenant), key);
}

template <class Concern>
async::Task<std::vector<StoredValue>> PlainValueStore<Concern>::all(
    std::optional<std::string> tenant) {
  co_return values_of(buckets_.bucket(tenant));
}

template class PlainValueStore<MetadataStore>;
template class PlainValueStore<BinaryStore>;

}  // namespace internal

// --- content store --------------------------------------------------------------------------

InMemoryContentStore::InMemoryContentStore() { indexes_[std::string(DEFAULT_TENANT)]; }

const BM25Index* InMemoryContentStore::bm25_index_for(
    const std::optional<std::string>& tenant) const {
  const BM25Index* index = indexes_.get(resolve_tenant(tenant));
  return index ? index : &empty_index_;
}

BM25Index& InMemoryContentStore::writable_index(const std::optional<std::string>& tenant) {
  return indexes_[resolve_tenant(tenant)];
}

void InMemoryContentStore::reindex(const std::string& key, const StoredValue& value,
                                   const std::optional<std::string>& tenant) {
  BM25Index& index = writable_index(tenant);
  if (const KnowledgeChunk* chunk = chunk_in(value)) {
    if (!chunk->metadata.is_object() && !chunk->metadata.is_null()) {
      throw TypeError("chunk metadata must be a map, got " +
                      std::string(host::type_name(chunk->metadata)));
    }
    if (!flag_set(chunk->metadata, "is_deleted") &&
        !flag_set(chunk->metadata, contracts::PARENT_MARKER)) {
      index.set(key, chunk->content, chunk->source_id);
      return;
    }
  }
  index.remove(key, /*forget_ordinal=*/false);
}

void InMemoryContentStore::refile_source(const std::optional<std::string>& tenant,
                                         const std::string& key, std::uint64_t place,
                                         const StoredValue* before, const StoredValue* after) {
  const std::string* from = before ? internal::source_id_in(*before) : nullptr;
  const std::string* to = after ? internal::source_id_in(*after) : nullptr;
  if (from == nullptr && to == nullptr) return;
  if (from != nullptr && to != nullptr && *from == *to) return;
  SourceKeys& sources = source_keys_[resolve_tenant(tenant)];
  if (from != nullptr) {
    if (auto filed = sources.find(*from); filed != sources.end()) {
      filed->second.erase(place);
      if (filed->second.empty()) sources.erase(filed);
    }
  }
  if (to != nullptr) sources[*to].emplace(place, key);
}

async::Task<void> InMemoryContentStore::store(std::string key, StoredValue value,
                                              std::optional<StoredValue> /*metadata*/,
                                              std::optional<std::string> tenant) {
  auto& bucket = buckets_.writable_bucket(tenant);
  Shelved* previous = bucket.get(key);
  const bool same_entry = previous != nullptr && same_index_entry(previous->value, value);
  if (previous != nullptr) {
    refile_source(tenant, key, previous->place, &previous->value, &value);
    previous->value = value;
  } else {
    const std::uint64_t place = next_place_++;
    refile_source(tenant, key, place, nullptr, &value);
    bucket.insert_or_assign(key, Shelved{.value = value, .place = place});
  }
  if (!same_entry) reindex(key, value, tenant);
  co_return;
}

async::Task<std::optional<StoredValue>> InMemoryContentStore::get(
    std::string key, std::optional<std::string> tenant) {
  const Shelved* held = buckets_.bucket(tenant).get(key);
  if (!held) co_return std::nullopt;
  co_return held->value;
}

async::Task<std::vector<std::optional<StoredValue>>> InMemoryContentStore::get_many(
    std::vector<std::string> keys, std::optional<std::string> tenant) {
  const auto& bucket = buckets_.bucket(tenant);
  std::vector<std::optional<StoredValue>> values;
  values.reserve(keys.size());
  for (const std::string& key : keys) {
    const Shelved* held = bucket.get(key);
    values.push_back(held ? std::optional<StoredValue>(held->value) : std::nullopt);
  }
  co_return values;
}

async::Task<bool> InMemoryContentStore::delete_(std::string key,
                                                std::optional<std::string> tenant) {
  auto* bucket = buckets_.existing_bucket(tenant);
  const Shelved* held = bucket ? bucket->get(key) : nullptr;
  if (!held) co_return false;
  refile_source(tenant, key, held->place, &held->value, nullptr);
  bucket->erase(key);
  writable_index(tenant).remove(key);
  co_return true;
}

async::Task<std::vector<StoredValue>> InMemoryContentStore::all(std::optional<std::string> tenant) {
  const auto& bucket = buckets_.bucket(tenant);
  std::vector<StoredValue> values;
  values.reserve(bucket.size());
  for (const auto& [key, held] : bucket) values.push_back(held.value);
  co_return values;
}

async::Task<std::vector<KeyedValue>> InMemoryContentStore::items(
    std::optional<std::string> tenant) {
  const auto& bucket = buckets_.bucket(tenant);
  std::vector<KeyedValue> items;
  items.reserve(bucket.size());
  for (const auto& [key, held] : bucket) items.emplace_back(key, held.value);
  co_return items;
}

async::Task<std::vector<std::string>> InMemoryContentStore::keys_for_source(
    std::string source_id, std::optional<std::string> tenant) {
  std::vector<std::string> keys;
  const auto sources = source_keys_.find(resolve_tenant(tenant));
  if (sources == source_keys_.end()) co_return keys;
  const auto filed = sources->second.find(source_id);
  if (filed == sources->second.end()) co_return keys;
  keys.reserve(filed->second.size());
  for (const auto& [place, key] : filed->second) keys.push_back(key);
  co_return keys;
}

async::Task<std::vector<ScoredKey>> InMemoryContentStore::search_text(
    std::string query, std::int64_t top_k, std::optional<std::string> tenant) {
  check_top_k(top_k);
  const std::string folded = host::unicode::lower(query);
  std::vector<ScoredKey> found;
  for (const auto& [key, held] : buckets_.bucket(tenant)) {
    const std::size_t count =
        count_occurrences(host::unicode::lower(content_text(held.value)), folded);
    if (count > 0) found.emplace_back(key, static_cast<double>(count));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ScoredKey& a, const ScoredKey& b) { return a.second > b.second; });
  if (found.size() > static_cast<std::size_t>(top_k)) found.resize(static_cast<std::size_t>(top_k));
  co_return found;
}

// --- vector store ---------------------------------------------------------------------------

const InMemoryVectorStore::Namespace& InMemoryVectorStore::bucket(
    const std::optional<std::string>& tenant) const {
  static const Namespace empty;
  const Namespace* found = buckets_.get(resolve_tenant(tenant));
  return found ? *found : empty;
}

InMemoryVectorStore::Namespace& InMemoryVectorStore::writable_bucket(
    const std::optional<std::string>& tenant) {
  return buckets_[resolve_tenant(tenant)];
}

void InMemoryVectorStore::put(Namespace& space, std::string key, Embedding embedding, double norm,
                              StoredValue held) {
  auto [at, inserted] = space.entries.try_emplace(std::move(key));
  Entry& entry = at.value();
  entry.embedding = std::move(embedding);
  entry.norm = norm;
  entry.held = std::move(held);
  if (inserted) {
    entry.scan = space.scans.size();
    space.scans.emplace_back();
  }
  space.scans[entry.scan] = {entry.embedding ? entry.embedding->data() : nullptr,
                             entry.embedding ? entry.embedding->size() : 0, norm, &at->first,
                             &entry};
}

async::Task<void> InMemoryVectorStore::store(std::string key, StoredValue value,
                                             std::optional<StoredValue> metadata,
                                             std::optional<std::string> tenant) {
  Namespace& space = writable_bucket(tenant);
  if (metadata) {
    Embedding embedding = embedding_from(value);
    check_finite(*embedding, "embedding");
    const double norm = memory::vector_norm(*embedding);
    put(space, std::move(key), std::move(embedding), norm, std::move(*metadata));
    co_return;
  }
  if (Entry* existing = space.entries.get(key)) {
    existing->held = std::move(value);
  } else {
    put(space, std::move(key), nullptr, 0.0, std::move(value));
  }
}

async::Task<void> InMemoryVectorStore::store_vector(std::string key, Embedding embedding,
                                                    StoredValue held,
                                                    std::optional<std::string> tenant) {
  Namespace& space = writable_bucket(tenant);
  if (!embedding) throw TypeError("embedding must not be null");
  check_finite(*embedding, "embedding");
  const double norm = memory::vector_norm(*embedding);
  put(space, std::move(key), std::move(embedding), norm, std::move(held));
  co_return;
}

async::Task<std::optional<StoredValue>> InMemoryVectorStore::get(
    std::string key, std::optional<std::string> tenant) {
  const Entry* entry = bucket(tenant).entries.get(key);
  if (!entry) co_return std::nullopt;
  co_return entry->held;
}

async::Task<bool> InMemoryVectorStore::delete_(std::string key, std::optional<std::string> tenant) {
  Namespace* space = buckets_.get(resolve_tenant(tenant));
  if (!space) co_return false;
  const Entry* entry = space->entries.get(key);
  if (!entry) co_return false;
  space->scans[entry->scan] = Scan{};
  ++space->holes;
  space->entries.erase(key);
  if (space->holes > 64 && space->holes * 2 > space->scans.size()) {
    // The map lists the entries in namespace order, as the scan list does.
    space->scans.clear();
    for (auto it = space->entries.begin(); it != space->entries.end(); ++it) {
      Entry& kept = it.value();
      kept.scan = space->scans.size();
      space->scans.push_back({kept.embedding ? kept.embedding->data() : nullptr,
                              kept.embedding ? kept.embedding->size() : 0, kept.norm, &it->first,
                              &kept});
    }
    space->holes = 0;
  }
  co_return true;
}

async::Task<std::vector<StoredValue>> InMemoryVectorStore::all(std::optional<std::string> tenant) {
  std::vector<StoredValue> held;
  const auto& entries = bucket(tenant).entries;
  held.reserve(entries.size());
  for (const auto& [key, entry] : entries) held.push_back(entry.held);
  co_return held;
}

async::Task<std::vector<ScoredKey>> InMemoryVectorStore::search(std::vector<double> embedding,
                                                                std::int64_t top_k,
                                                                std::optional<Value> filters,
                                                                std::optional<std::string> tenant) {
  check_top_k(top_k);
  check_finite(embedding, "query embedding");
  const memory::CosineScorer scorer(embedding);
  const double query_norm = scorer.query_norm();
  if (query_norm == 0.0 || top_k == 0) co_return std::vector<ScoredKey>{};
  const bool filtered = filters && host::truthy(*filters);
  const Namespace& space = bucket(tenant);

  // The best `top_k` so far as a heap whose top is the worst kept; among equal scores the
  // earlier entry ranks first, as a stable sort would order them.
  struct Hit {
    double score;
    std::size_t at;
  };
  const auto better = [](const Hit& a, const Hit& b) {
    return a.score != b.score ? a.score > b.score : a.at < b.at;
  };
  const auto limit = static_cast<std::size_t>(
      std::min<std::int64_t>(top_k, static_cast<std::int64_t>(space.entries.size())));
  std::vector<Hit> best;
  best.reserve(limit);
  const std::size_t dims = embedding.size();
  for (std::size_t at = 0; at < space.scans.size(); ++at) {
    const Scan& scan = space.scans[at];
    if (scan.entry == nullptr) continue;
    if (filtered && !matches(filter_metadata(scan.entry->held), *filters)) continue;
    if (scan.norm == 0.0 || scan.size != dims) continue;
    if (scan.norm * query_norm == 0.0) continue;  // the division would not be finite
    const Hit hit{scorer.score(std::span<const double>(scan.data, scan.size), scan.norm), at};
    if (best.size() < limit) {
      best.push_back(hit);
      std::push_heap(best.begin(), best.end(), better);
    } else if (better(hit, best.front())) {
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = hit;
      std::push_heap(best.begin(), best.end(), better);
    }
  }
  std::sort_heap(best.begin(), best.end(), better);
  std::vector<ScoredKey> ranked;
  ranked.reserve(best.size());
  for (const Hit& hit : best) ranked.emplace_back(*space.scans[hit.at].key, hit.score);
  co_return ranked;
}

}  // namespace korvel::runtime::knowledge
