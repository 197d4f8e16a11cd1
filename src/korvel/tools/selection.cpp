#include "korvel/tools/selection.hpp"

#include <algorithm>
#include <cmath>

#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::tools {

namespace {

constexpr double kK1 = 1.5;
constexpr double kB = 0.75;

std::string document_text(const ToolDescriptor& descriptor) {
  std::string text = descriptor.name;
  text.append(" ").append(descriptor.description);
  for (const auto& tag : descriptor.tags) text.append(" ").append(tag);
  return text;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
  const std::u32string points = host::unicode::to_code_points(host::unicode::lower(text));
  std::vector<std::string> tokens;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= points.size(); ++i) {
    if (i < points.size() && host::unicode::is_word_char(points[i])) continue;
    if (i > start) {
      tokens.push_back(
          host::unicode::from_code_points(std::u32string_view(points).substr(start, i - start)));
    }
    start = i + 1;
  }
  return tokens;
}

Bm25Index::Bm25Index(const std::vector<ToolDescriptor>& descriptors) {
  std::vector<double> lengths;
  lengths.reserve(descriptors.size());
  double total = 0.0;
  host::TextHashMap<std::uint32_t> counts;
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    const auto tokens = tokenize(document_text(descriptors[i]));
    total += static_cast<double>(tokens.size());
    lengths.push_back(tokens.empty() ? 1.0 : static_cast<double>(tokens.size()));
    counts.clear();
    for (const auto& token : tokens) ++counts[token];
    for (auto& [token, count] : counts) {
      postings_[token].push_back({static_cast<std::uint32_t>(i), count});
    }
  }
  const double avgdl = descriptors.empty() ? 0.0 : total / static_cast<double>(descriptors.size());
  length_norms_.reserve(lengths.size());
  for (const double dl : lengths) {
    // With no token anywhere (avgdl 0) no posting reads this.
    length_norms_.push_back(avgdl > 0.0 ? kK1 * ((1 - kB) + (kB * dl) / avgdl) : kK1);
  }
}

std::vector<std::pair<std::size_t, double>> Bm25Index::search(std::string_view query,
                                                              std::optional<int> top_k) const {
  const auto terms = tokenize(query);
  if (terms.empty()) throw ValueError("selection query is empty");
  std::vector<std::pair<std::size_t, double>> ranked;
  if (length_norms_.empty()) return ranked;

  const double n_docs = static_cast<double>(length_norms_.size());
  // Scores accumulate per document in query order, one contribution per query token, so they
  // come out exactly as a document-by-document evaluation of the formula would.
  std::vector<double> scores(length_norms_.size(), 0.0);
  std::vector<std::uint32_t> touched;
  for (const auto& term : terms) {
    const auto found = postings_.find(term);
    if (found == postings_.end()) continue;
    const auto& postings = found->second;
    const double df = static_cast<double>(postings.size());
    const double idf = std::log(1.0 + (n_docs - df + 0.5) / (df + 0.5));
    for (const Posting& posting : postings) {
      const double tf = posting.count;
      const double norm = (tf * (kK1 + 1)) / (tf + length_norms_[posting.document]);
      double& score = scores[posting.document];
      if (score == 0.0) touched.push_back(posting.document);
      score += idf * norm;
    }
  }
  ranked.reserve(touched.size());
  for (const std::uint32_t document : touched) {
    if (scores[document] > 0.0) ranked.emplace_back(document, scores[document]);
  }
  const auto better = [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  std::size_t keep = ranked.size();
  if (top_k) {
    const auto k = static_cast<std::ptrdiff_t>(*top_k);
    const auto n = static_cast<std::ptrdiff_t>(ranked.size());
    keep = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(k >= 0 ? k : n + k, 0, n));
  }
  if (keep < ranked.size()) {
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                      ranked.end(), better);
    ranked.resize(keep);
  } else {
    std::sort(ranked.begin(), ranked.end(), better);
  }
  return ranked;
}

std::vector<ToolDescriptor> rank_descriptors(std::string_view query,
                                             const std::vector<ToolDescriptor>& descriptors,
                                             std::optional<int> top_k) {
  if (tokenize(query).empty()) throw ValueError("selection query is empty");
  std::vector<ToolDescriptor> out;
  for (const auto& [position, _] : Bm25Index(descriptors).search(query, top_k)) {
    out.push_back(descriptors[position]);
  }
  return out;
}

}  // namespace korvel::tools
