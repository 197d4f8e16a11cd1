#include "korvel/runtime/knowledge/bm25_index.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::knowledge {

double bm25_term_score(std::int64_t tf, std::int64_t df, std::int64_t n_docs, std::int64_t doc_len,
                       double avgdl, double k1, double b) {
  if (df < 0 || n_docs < 0) throw ValueError("math domain error");
  if (avgdl == 0.0) return 0.0;
  const double idf =
      memory::smoothed_idf(static_cast<std::size_t>(n_docs), static_cast<std::size_t>(df));
  const double norm = (1.0 - b) + (b * static_cast<double>(doc_len)) / avgdl;
  const double denominator = static_cast<double>(tf) + k1 * norm;
  if (denominator == 0.0) return 0.0;
  return ((idf * static_cast<double>(tf)) * (k1 + 1.0)) / denominator;
}

void BM25Index::set(std::string_view chunk_id, std::string_view text,
                    std::optional<std::string_view> source_id) {
  std::optional<std::string> old_source;
  if (auto indexed = slot_of_.find(chunk_id); indexed != slot_of_.end()) {
    old_source = std::move(docs_[indexed->second].source);
    kill(indexed->second);
    slot_of_.erase(indexed);
  }

  // Distinct terms in first-occurrence order with their counts, gathered in reused buffers.
  std::vector<memory::TokenInterner::Id>& terms = scratch_terms_;
  std::vector<std::uint32_t>& counts = scratch_counts_;
  terms.clear();
  counts.clear();
  std::uint32_t length = 0;
  memory::for_each_token(text, [&](std::string_view token) {
    const memory::TokenInterner::Id term = terms_.intern(token);
    if (term >= scratch_.size()) scratch_.resize(terms_.size() * 2 + 16, 0);
    ++length;
    std::uint32_t& position = scratch_[term];
    if (position == 0) {
      terms.push_back(term);
      counts.push_back(1);
      position = static_cast<std::uint32_t>(terms.size());
    } else {
      ++counts[position - 1];
    }
  });
  if (postings_.size() < terms_.size()) postings_.resize(terms_.size());

  const auto slot = static_cast<std::uint32_t>(docs_.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    scratch_[terms[i]] = 0;
    postings_[terms[i]].entries.push_back({slot, counts[i]});
  }
  Doc doc{.terms = terms, .alive = true};
  doc.id.assign(chunk_id);
  doc.length = length;
  total_len_ += length;
  move_source(old_source, source_id);
  if (source_id) doc.source.emplace(*source_id);
  docs_.push_back(std::move(doc));
  slot_of_.emplace(std::string(chunk_id), slot);
  if (seq_.find(chunk_id) == seq_.end()) seq_.emplace(std::string(chunk_id), next_seq_++);
  if (dead_slots_ > 1024 && dead_slots_ > slot_of_.size()) compact_slots();
}

void BM25Index::remove(std::string_view chunk_id, bool forget_ordinal) {
  if (auto indexed = slot_of_.find(chunk_id); indexed != slot_of_.end()) {
    const std::optional<std::string> old_source = std::move(docs_[indexed->second].source);
    kill(indexed->second);
    slot_of_.erase(indexed);
    move_source(old_source, std::nullopt);
    if (dead_slots_ > 1024 && dead_slots_ > slot_of_.size()) compact_slots();
  }
  if (forget_ordinal) {
    if (auto ordinal = seq_.find(chunk_id); ordinal != seq_.end()) seq_.erase(ordinal);
  }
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
  live.reserve(slot_of_.size());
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
  for (auto& [id, slot] : slot_of_) slot = renumbered[slot];
  docs_ = std::move(live);
  dead_slots_ = 0;
}

void BM25Index::move_source(const std::optional<std::string>& from,
                            std::optional<std::string_view> to) {
  if (from.has_value() == to.has_value() && (!from || *from == *to)) return;
  if (from) {
    auto count = source_counts_.find(*from);
    if (count != source_counts_.end() && --count->second <= 0) source_counts_.erase(count);
    --sourced_docs_;
  }
  if (to) {
    auto [count, inserted] = source_counts_.try_emplace(std::string(*to), 0);
    ++count->second;
    ++sourced_docs_;
  }
}

double BM25Index::avgdl() const noexcept {
  return slot_of_.empty() ? 0.0
                          : static_cast<double>(total_len_) / static_cast<double>(slot_of_.size());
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
  auto indexed = slot_of_.find(chunk_id);
  return indexed == slot_of_.end() ? 0 : docs_[indexed->second].length;
}

std::int64_t BM25Index::seq(std::string_view chunk_id) const {
  auto ordinal = seq_.find(chunk_id);
  return ordinal == seq_.end() ? 0 : ordinal->second;
}

std::unordered_set<std::string> BM25Index::source_ids() const {
  std::unordered_set<std::string> ids;
  for (const auto& [source, count] : source_counts_) ids.insert(source);
  return ids;
}

bool BM25Index::covers_corpus(const std::unordered_set<std::string>& requested_ids) const {
  if (source_counts_.empty() || sourced_docs_ != n_docs()) return false;
  return std::all_of(source_counts_.begin(), source_counts_.end(),
                     [&](const auto& entry) { return requested_ids.contains(entry.first); });
}

Value BM25Index::stats() const {
  return Value{{"n_docs", n_docs()}, {"avgdl", avgdl()}, {"total_len", total_len_}};
}

}  // namespace korvel::runtime::knowledge
