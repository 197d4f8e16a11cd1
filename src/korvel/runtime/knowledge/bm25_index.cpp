#include "korvel/runtime/knowledge/bm25_index.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::runtime::knowledge {

double bm25_term_score(std::int64_t tf, std::int64_t df, std::int64_t n_docs, std::int64_t doc_len,
                       double avgdl, double k1, double b) {
  if (df < 0 || n_docs < 0) throw ValueError("math domain error");
  if (avgdl == 0.0) return 0.0;
  const double idf =
      memory::smoothed_idf(static_cast<std::size_t>(n_docs), static_cast<std::size_t>(df));
  return internal::bm25_score_with_idf(idf, tf, doc_len, avgdl, k1, b);
}

double internal::bm25_score_with_idf(double idf, std::int64_t tf, std::int64_t doc_len,
                                     double avgdl, double k1, double b) {
  if (avgdl == 0.0) return 0.0;
  const double norm = (1.0 - b) + (b * static_cast<double>(doc_len)) / avgdl;
  const double denominator = static_cast<double>(tf) + k1 * norm;
  if (denominator == 0.0) return 0.0;
  return ((idf * static_cast<double>(tf)) * (k1 + 1.0)) / denominator;
}

void BM25Index::set(std::string_view chunk_id, std::string_view text,
                    std::optional<std::string_view> source_id) {
  // Distinct terms in first-occurrence order with their counts, gathered in reused buffers. The
  // text is tokenised before the index changes: text the tokenizer refuses changes nothing.
  std::vector<memory::TokenInterner::Id>& terms = scratch_terms_;
  std::vector<std::uint32_t>& counts = scratch_counts_;
  terms.clear();
  counts.clear();
  std::uint32_t length = 0;
  try {
    memory::for_each_token(text, [&](std::string_view token) {
      const memory::TokenInterner::Id term = terms_.intern(token);
      if (term >= scratch_.size()) scratch_.resize(terms_.size() * 2 + 16, 0);
      ++length;
      std::uint32_t& position = scratch_[term];
      if (position == 0) {
        terms.push_back(term);
        counts.push_back(1);
        position = static_cast<std::uint32_t>(terms.size());
        // The posting lists are appended to once the whole text is read: fetching their heads
        // now hides most of the cache misses that appending costs.
        if (term < postings_.size()) __builtin_prefetch(&postings_[term], 1);
      } else {
        ++counts[position - 1];
      }
    });
  } catch (...) {
    // The positions must be zero again for the next text.
    for (const memory::TokenInterner::Id term : terms) scratch_[term] = 0;
    throw;
  }

  auto [entry, inserted] = ids_.try_emplace(std::string(chunk_id));
  if (inserted) entry->second.seq = next_seq_++;
  std::int32_t source = NO_SOURCE;
  if (entry->second.slot != NO_SLOT) {
    source = docs_[entry->second.slot].source;
    kill(entry->second.slot);
    --live_docs_;
  }
  if (postings_.size() < terms_.size()) postings_.resize(terms_.size());

  const auto slot = static_cast<std::uint32_t>(docs_.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    scratch_[terms[i]] = 0;
    postings_[terms[i]].entries.push_back({slot, counts[i]});
  }
  docs_.push_back(Doc{.id = &entry->first,
                      .terms = terms,
                      .source = move_source(source, source_id),
                      .length = length,
                      .seq = entry->second.seq,
                      .alive = true});
  entry->second.slot = slot;
  ++live_docs_;
  total_len_ += length;
  if (dead_slots_ > 1024 && dead_slots_ > static_cast<std::size_t>(live_docs_)) compact_slots();
}

void BM25Index::remove(std::string_view chunk_id, bool forget_ordinal) {
  auto entry = ids_.find(chunk_id);
  if (entry == ids_.end()) return;
  if (entry->second.slot != NO_SLOT) {
    move_source(docs_[entry->second.slot].source, std::nullopt);
    kill(entry->second.slot);
    entry->second.slot = NO_SLOT;
    --live_docs_;
  }
  if (forget_ordinal) ids_.erase(entry);
  if (dead_slots_ > 1024 && dead_slots_ > static_cast<std::size_t>(live_docs_)) compact_slots();
}

// Marks the chunk at `slot` gone: its postings die where they lie and are swept from a term's
// list once a third of the list is dead, so removal never scans a long list.
void BM25Index::kill(std::uint32_t slot) {
  Doc& doc = docs_[slot];
  doc.alive = false;
  total_len_ -= doc.length;
  for (const memory::TokenInterner::Id term : doc.terms) {
    TermPostings& postings = postings_[term];
    if (++postings.dead * 3 > postings.entries.size()) {
      compact_term(postings.entries);
      postings.dead = 0;
    }
  }
  doc = Doc{};
  ++dead_slots_;
}

void BM25Index::compact_term(std::vector<Posting>& entries) {
  std::erase_if(entries, [&](const Posting& posting) { return !docs_[posting.slot].alive; });
}

// Renumbers the live chunks' slots from 0 once dead slots outnumber them, so churn does not
// grow the slot table without bound.
void BM25Index::compact_slots() {
  std::vector<std::uint32_t> renumbered(docs_.size(), 0);
  std::vector<Doc> live;
  live.reserve(static_cast<std::size_t>(live_docs_));
  for (std::size_t slot = 0; slot < docs_.size(); ++slot) {
    if (!docs_[slot].alive) continue;
    renumbered[slot] = static_cast<std::uint32_t>(live.size());
    live.push_back(std::move(docs_[slot]));
  }
  for (TermPostings& postings : postings_) {
    std::erase_if(postings.entries,
                  [&](const Posting& posting) { return !docs_[posting.slot].alive; });
    for (Posting& posting : postings.entries) posting.slot = renumbered[posting.slot];
    postings.dead = 0;
  }
  for (auto& [id, entry] : ids_) {
    if (entry.slot != NO_SLOT) entry.slot = renumbered[entry.slot];
  }
  docs_ = std::move(live);
  dead_slots_ = 0;
}

std::int32_t BM25Index::move_source(std::int32_t from, std::optional<std::string_view> to) {
  if (from != NO_SOURCE && to && source_names_[static_cast<std::size_t>(from)] == *to) return from;
  if (from == NO_SOURCE && !to) return NO_SOURCE;
  if (from != NO_SOURCE) {
    if (--source_counts_[static_cast<std::size_t>(from)] == 0) --live_sources_;
    --sourced_docs_;
  }
  if (!to) return NO_SOURCE;
  auto known = source_index_.find(*to);
  if (known == source_index_.end()) {
    known = source_index_.emplace(std::string(*to), static_cast<std::int32_t>(source_names_.size()))
                .first;
    source_names_.emplace_back(*to);
    source_counts_.push_back(0);
  }
  if (source_counts_[static_cast<std::size_t>(known->second)]++ == 0) ++live_sources_;
  ++sourced_docs_;
  return known->second;
}

double BM25Index::avgdl() const noexcept {
  return live_docs_ == 0 ? 0.0 : static_cast<double>(total_len_) / static_cast<double>(live_docs_);
}

std::int64_t BM25Index::df(std::string_view term) const {
  const memory::TokenInterner::Id id = terms_.find(term);
  if (id == memory::TokenInterner::NONE || id >= postings_.size()) return 0;
  return static_cast<std::int64_t>(postings_[id].entries.size() - postings_[id].dead);
}

BM25Index::Postings BM25Index::postings(std::string_view term) const {
  const memory::TokenInterner::Id id = terms_.find(term);
  if (id == memory::TokenInterner::NONE || id >= postings_.size()) {
    return Postings(nullptr, nullptr, docs_.data(), 0);
  }
  const std::vector<Posting>& entries = postings_[id].entries;
  return Postings(entries.data(), entries.data() + entries.size(), docs_.data(),
                  entries.size() - postings_[id].dead);
}

std::int64_t BM25Index::doc_len(std::string_view chunk_id) const {
  auto entry = ids_.find(chunk_id);
  if (entry == ids_.end() || entry->second.slot == NO_SLOT) return 0;
  return docs_[entry->second.slot].length;
}

std::optional<std::uint32_t> BM25Index::slot_of(std::string_view chunk_id) const {
  auto entry = ids_.find(chunk_id);
  if (entry == ids_.end() || entry->second.slot == NO_SLOT) return std::nullopt;
  return entry->second.slot;
}

std::int64_t BM25Index::seq(std::string_view chunk_id) const {
  auto entry = ids_.find(chunk_id);
  return entry == ids_.end() ? 0 : entry->second.seq;
}

host::TextHashSet BM25Index::source_ids() const {
  host::TextHashSet ids;
  for (std::size_t i = 0; i < source_names_.size(); ++i) {
    if (source_counts_[i] > 0) ids.insert(source_names_[i]);
  }
  return ids;
}

bool BM25Index::covers_corpus(const host::TextHashSet& requested_ids) const {
  if (live_sources_ == 0 || sourced_docs_ != live_docs_) return false;
  for (std::size_t i = 0; i < source_names_.size(); ++i) {
    if (source_counts_[i] > 0 && !requested_ids.contains(source_names_[i])) return false;
  }
  return true;
}

Value BM25Index::stats() const {
  return Value{{"n_docs", n_docs()}, {"avgdl", avgdl()}, {"total_len", total_len_}};
}

}  // namespace korvel::runtime::knowledge
