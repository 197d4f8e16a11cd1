#include "korvel/runtime/knowledge/retrieval.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/host/saturating.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/knowledge/bm25_index.hpp"
#include "korvel/runtime/knowledge/filters.hpp"
#include "korvel/runtime/knowledge/fusion.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {

using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;
using contracts::RetrievalCandidate;

contracts::KnowledgeSource resolve_source(const KnowledgeChunk& chunk,
                                          const std::vector<KnowledgeSource>& sources) {
  for (const KnowledgeSource& source : sources) {
    if (source.id == chunk.source_id) return source;
  }
  return KnowledgeSource{.id = chunk.source_id,
                         .title = chunk.source_title,
                         .description = "",
                         .provider = "unknown",
                         .chunk_count = 0,
                         .last_updated = host::now_utc()};
}

namespace internal {

namespace {
bool flag_set(const Value& metadata, std::string_view flag) {
  if (!metadata.is_object()) return false;
  const Value* entry = host::find_key(metadata, flag);
  return entry != nullptr && host::truthy(*entry);
}
}  // namespace

const KnowledgeChunk* chunk_in(const StoredValue& value) {
  const auto* held = std::get_if<ChunkRef>(&value);
  return held != nullptr ? held->get() : nullptr;
}

ChunkRef shared_chunk_in(const StoredValue& value) {
  const auto* held = std::get_if<ChunkRef>(&value);
  return held != nullptr ? *held : nullptr;
}

bool is_hidden_chunk(const KnowledgeChunk& chunk) {
  return flag_set(chunk.metadata, "is_deleted") ||
         flag_set(chunk.metadata, contracts::PARENT_MARKER);
}

bool matches_filters(const KnowledgeChunk& chunk, const std::optional<Value>& filters) {
  return !filters || matches(chunk.metadata, *filters);
}

host::TextHashSet source_ids(const std::vector<KnowledgeSource>& sources) {
  host::TextHashSet ids;
  for (const KnowledgeSource& source : sources) ids.insert(source.id);
  return ids;
}

bool admits(const KnowledgeChunk& chunk, const host::TextHashSet& allowed,
            const std::optional<Value>& filters) {
  if (is_hidden_chunk(chunk)) return false;
  if (!allowed.empty() && !allowed.contains(chunk.source_id)) return false;
  return matches_filters(chunk, filters);
}

async::Task<std::vector<ChunkRef>> list_chunks(std::shared_ptr<const StorageRegistry> storage,
                                               std::vector<KnowledgeSource> sources,
                                               std::optional<Value> filters,
                                               std::optional<std::string> tenant) {
  if (!storage) co_return std::vector<ChunkRef>{};
  const auto content = storage->get_as<ContentStore>("content");
  const host::TextHashSet allowed = source_ids(sources);
  std::vector<ChunkRef> listed;
  for (StoredValue& value : co_await content->all(std::move(tenant))) {
    auto* chunk = std::get_if<ChunkRef>(&value);
    if (chunk == nullptr || !*chunk || !admits(**chunk, allowed, filters)) continue;
    listed.push_back(std::move(*chunk));
  }
  co_return listed;
}

RetrievalCandidate make_candidate(ChunkRef chunk, double score,
                                  const std::vector<KnowledgeSource>& sources,
                                  const std::string& strategy, const std::string& signal) {
  KnowledgeSource source = resolve_source(*chunk, sources);
  RetrievalCandidate candidate{
      .chunk = std::move(chunk), .score = score, .source = std::move(source), .strategy = strategy};
  candidate.breakdown.insert_or_assign(signal, score);
  return candidate;
}

}  // namespace internal

async::Task<std::vector<RetrievalCandidate>> SemanticRetriever::do_retrieve(
    std::string /*query*/, std::optional<std::vector<double>> embedding,
    std::vector<KnowledgeSource> sources, std::int64_t max_chunks, double similarity_threshold,
    std::optional<Value> filters, std::optional<std::string> tenant) {
  internal::check_count(max_chunks, "max_chunks");
  std::vector<RetrievalCandidate> found;
  if (!storage_ || !embedding || embedding->empty()) co_return found;
  const auto vectors = internal::find_store<VectorStore>(*storage_, "vector");
  if (!vectors) co_return found;
  const std::vector<ScoredKey> hits = co_await vectors->search(
      std::move(*embedding), host::saturating_multiply(max_chunks, 4), filters, tenant);
  const host::TextHashSet allowed = internal::source_ids(sources);
  for (const auto& [key, similarity] : hits) {
    if (static_cast<std::int64_t>(found.size()) >= max_chunks) break;
    if (similarity < similarity_threshold) continue;
    std::optional<StoredValue> held = co_await vectors->get(key, tenant);
    if (!held || internal::chunk_in(*held) == nullptr) {
      held.reset();
      if (const auto content = internal::find_store<ContentStore>(*storage_, "content")) {
        bool missing = false;
        try {
          held = co_await content->get(key, tenant);
        } catch (const KeyError&) {
          missing = true;
        }
        if (missing) held.reset();
      }
    }
    internal::ChunkRef chunk = held ? internal::shared_chunk_in(*held) : nullptr;
    if (chunk == nullptr || !internal::admits(*chunk, allowed, filters)) continue;
    found.push_back(
        internal::make_candidate(std::move(chunk), similarity, sources, name(), "embedding"));
  }
  co_return found;
}

namespace {

struct Ranked {
  double score;
  std::int64_t seq;
  std::uint32_t slot;
};

// BM25 of the chunks holding a query term, summed per slot in the index's scratch array, the
// best `limit` of them (ties by ordinal). `in_subset`, when given, admits slots; `df` gives each
// distinct term's document frequency.
template <class Admit, class Df>
std::vector<Ranked> score_by_index(const BM25Index& index,
                                   const std::vector<std::pair<std::string, int>>& terms,
                                   std::int64_t n_docs, double avgdl, std::size_t limit,
                                   Admit admit, Df df) {
  std::vector<double>& scratch = index.score_scratch();
  std::vector<std::uint32_t> touched;
  for (const auto& [term, repeats] : terms) {
    const std::int64_t term_df = df(term);
    if (term_df == 0) continue;
    const double idf =
        memory::smoothed_idf(static_cast<std::size_t>(n_docs), static_cast<std::size_t>(term_df));
    const BM25Index::Postings postings = index.postings(term);
    touched.reserve(std::min(index.slot_count(), touched.size() + postings.size()));
    for (auto at = postings.begin(); at != postings.end(); ++at) {
      const std::uint32_t slot = at.slot();
      if (!admit(slot)) continue;
      const double score =
          internal::bm25_score_with_idf(idf, (*at).second, index.length_at(slot), avgdl);
      if (scratch[slot] == 0.0) touched.push_back(slot);
      for (int r = 0; r < repeats; ++r) scratch[slot] += score;
    }
  }
  std::vector<Ranked> ranked;
  ranked.reserve(touched.size());
  for (const std::uint32_t slot : touched) {
    if (scratch[slot] > 0.0) ranked.push_back({scratch[slot], index.seq_at(slot), slot});
    scratch[slot] = 0.0;
  }
  const auto better = [](const Ranked& a, const Ranked& b) {
    return a.score != b.score ? a.score > b.score : a.seq < b.seq;
  };
  if (ranked.size() > limit) {
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(limit),
                      ranked.end(), better);
    ranked.resize(limit);
  } else {
    std::sort(ranked.begin(), ranked.end(), better);
  }
  return ranked;
}

// The distinct tokens in first-occurrence order with how often the query repeats each.
std::vector<std::pair<std::string, int>> distinct_terms(const std::vector<std::string>& tokens) {
  std::vector<std::pair<std::string, int>> terms;
  for (const std::string& token : tokens) {
    auto known = std::find_if(terms.begin(), terms.end(),
                              [&](const auto& entry) { return entry.first == token; });
    if (known == terms.end()) {
      terms.emplace_back(token, 1);
    } else {
      ++known->second;
    }
  }
  return terms;
}

}  // namespace

async::Task<std::vector<RetrievalCandidate>> KeywordRetriever::do_retrieve(
    std::string query, std::optional<std::vector<double>> /*embedding*/,
    std::vector<KnowledgeSource> sources, std::int64_t max_chunks, double /*similarity_threshold*/,
    std::optional<Value> filters, std::optional<std::string> tenant) {
  internal::check_count(max_chunks, "max_chunks");
  std::vector<RetrievalCandidate> found;
  if (!storage_) co_return found;
  const auto content = internal::find_store<ContentStore>(*storage_, "content");
  if (!content) co_return found;
  std::vector<std::string> tokens = tokenize(query);
  if (tokens.empty()) co_return found;
  if (content->bm25_index_for(tenant) == nullptr) {
    co_return co_await full_scan(std::move(tokens), std::move(sources), max_chunks,
                                 std::move(filters), std::move(tenant));
  }
  const std::vector<std::pair<std::string, int>> terms = distinct_terms(tokens);
  const auto limit = static_cast<std::size_t>(max_chunks);
  const bool unfiltered = !filters || !host::truthy(*filters);
  const BM25Index* whole = content->bm25_index_for(tenant);
  const bool covered = sources.empty() || whole->covers_corpus(internal::source_ids(sources));

  std::vector<Ranked> ranked;
  std::vector<std::string> ids;
  if (covered && unfiltered) {
    if (whole->n_docs() == 0) co_return found;
    ranked = score_by_index(
        *whole, terms, whole->n_docs(), whole->avgdl(), limit, [](std::uint32_t) { return true; },
        [&](const std::string& term) { return whole->df(term); });
    for (const Ranked& entry : ranked) ids.emplace_back(whole->id_at(entry.slot));
  } else {
    const std::vector<internal::ChunkRef> listed =
        co_await internal::list_chunks(storage_, sources, filters, tenant);
    if (listed.empty()) co_return found;
    // The listing was awaited: read the index afresh, then without a further await.
    const BM25Index* index = content->bm25_index_for(tenant);
    if (index == nullptr) co_return found;
    std::vector<char> member(index->slot_count(), 0);
    host::HashSet<std::string_view> distinct;
    std::int64_t total_len = 0;
    for (const internal::ChunkRef& chunk : listed) {
      if (!distinct.insert(chunk->id).second) continue;
      if (const auto slot = index->slot_of(chunk->id)) {
        member[*slot] = 1;
        total_len += index->length_at(*slot);
      }
    }
    const auto n_docs = static_cast<std::int64_t>(distinct.size());
    const double avgdl = static_cast<double>(total_len) / static_cast<double>(n_docs);
    ranked = score_by_index(
        *index, terms, n_docs, avgdl, limit, [&](std::uint32_t slot) { return member[slot] != 0; },
        [&](const std::string& term) {
          std::int64_t df = 0;
          const BM25Index::Postings postings = index->postings(term);
          for (auto at = postings.begin(); at != postings.end(); ++at) df += member[at.slot()];
          return df;
        });
    for (const Ranked& entry : ranked) ids.emplace_back(index->id_at(entry.slot));
  }
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    const std::optional<StoredValue> held = co_await content->get(ids[i], tenant);
    internal::ChunkRef chunk = held ? internal::shared_chunk_in(*held) : nullptr;
    if (chunk == nullptr) continue;
    found.push_back(
        internal::make_candidate(std::move(chunk), ranked[i].score, sources, name(), "keyword"));
  }
  co_return found;
}

async::Task<std::vector<RetrievalCandidate>> KeywordRetriever::full_scan(
    std::vector<std::string> query_terms, std::vector<KnowledgeSource> sources,
    std::int64_t max_chunks, std::optional<Value> filters, std::optional<std::string> tenant) {
  std::vector<RetrievalCandidate> found;
  const std::vector<internal::ChunkRef> listed =
      co_await internal::list_chunks(storage_, sources, std::move(filters), std::move(tenant));
  if (listed.empty()) co_return found;
  std::vector<host::TextHashMap<std::int64_t>> counts(listed.size());
  std::vector<std::int64_t> lengths(listed.size(), 0);
  std::int64_t total = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    for (std::string& token : tokenize(listed[i]->content)) {
      ++counts[i][std::move(token)];
      ++lengths[i];
    }
    total += lengths[i];
  }
  const auto n_docs = static_cast<std::int64_t>(listed.size());
  const double avgdl = static_cast<double>(total) / static_cast<double>(n_docs);
  host::TextHashMap<std::int64_t> df;
  for (const std::string& term : query_terms) {
    if (df.contains(term)) continue;
    std::int64_t holding = 0;
    for (const auto& chunk_counts : counts) holding += chunk_counts.contains(term) ? 1 : 0;
    df.emplace(term, holding);
  }
  std::vector<std::pair<double, std::size_t>> scored;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    double score = 0.0;
    for (const std::string& term : query_terms) {
      const auto tf = counts[i].find(term);
      if (tf == counts[i].end()) continue;
      score += bm25_term_score(tf->second, df.at(term), n_docs, lengths[i], avgdl);
    }
    if (score > 0.0) scored.emplace_back(score, i);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::size_t kept = std::min(scored.size(), static_cast<std::size_t>(max_chunks));
  for (std::size_t i = 0; i < kept; ++i) {
    found.push_back(internal::make_candidate(listed[scored[i].second], scored[i].first, sources,
                                             name(), "keyword"));
  }
  co_return found;
}

HybridRetriever::HybridRetriever(std::shared_ptr<const StorageRegistry> storage,
                                 std::shared_ptr<KnowledgeRetriever> semantic,
                                 std::shared_ptr<KnowledgeRetriever> keyword)
    : semantic_(semantic ? std::move(semantic) : std::make_shared<SemanticRetriever>(storage)),
      keyword_(keyword ? std::move(keyword) : std::make_shared<KeywordRetriever>(storage)) {}

async::Task<std::vector<RetrievalCandidate>> HybridRetriever::do_retrieve(
    std::string query, std::optional<std::vector<double>> embedding,
    std::vector<KnowledgeSource> sources, std::int64_t max_chunks, double similarity_threshold,
    std::optional<Value> filters, std::optional<std::string> tenant) {
  internal::check_count(max_chunks, "max_chunks");
  std::vector<RetrievalCandidate> semantic = co_await semantic_->retrieve(
      query, embedding, sources, max_chunks, similarity_threshold, filters, tenant);
  std::vector<RetrievalCandidate> keyword = co_await keyword_->retrieve(
      std::move(query), std::move(embedding), std::move(sources), max_chunks, similarity_threshold,
      std::move(filters), std::move(tenant));
  co_return internal::fuse_legs(std::move(semantic), std::move(keyword), RRF_K, max_chunks, "rrf");
}

}  // namespace korvel::runtime::knowledge
