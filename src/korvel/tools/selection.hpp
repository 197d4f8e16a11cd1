// BM25 ranking of tool descriptors against a free-text query.
//
// A descriptor's document is the tokens of its name, description and tags: the lower-cased
// text's maximal runs of word characters (letters, numbers, "_"), so "get-weather" is two tokens
// and "get_weather" one. Only descriptors sharing a token with the query are ranked (k1 1.5,
// b 0.75, idf ln(1 + (N - df + 0.5) / (df + 0.5))); ties keep input order. `Bm25Index`
// tokenises a catalogue once into an inverted index with precomputed document lengths, so each
// query touches only the postings of its own tokens.
//
//   Bm25Index index(descriptors);
//   for (auto [position, score] : index.search("weather", 5)) show(descriptors[position]);
//   rank_descriptors("search the web", descriptors);   // one-off: builds and queries
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/text_hash.hpp"
#include "korvel/tools/contracts.hpp"

namespace korvel::tools {

// The lower-cased word-character runs of `text`, left to right.
std::vector<std::string> tokenize(std::string_view text);

class Bm25Index {
 public:
  // Indexes the descriptors by position; they are not kept.
  explicit Bm25Index(const std::vector<ToolDescriptor>& descriptors);

  // (position, score) of every descriptor sharing a token with `query`, best first, equal
  // scores in input order; cut to the first `top_k` (a negative one drops that many from the
  // end). Raises ValueError "selection query is empty" for a query without tokens. A token
  // repeated in the query counts once per occurrence.
  std::vector<std::pair<std::size_t, double>> search(std::string_view query,
                                                     std::optional<int> top_k = {}) const;

  std::size_t size() const noexcept { return length_norms_.size(); }

 private:
  struct Posting {
    std::uint32_t document;
    std::uint32_t count;
  };
  host::TextHashMap<std::vector<Posting>> postings_;
  // Per document, the length part of the BM25 denominator: k1 × ((1 − b) + b × dl / avgdl),
  // dl counting an empty document as 1.
  std::vector<double> length_norms_;
};

// The descriptors of `descriptors` that share a token with `query`, best match first (the
// search of a `Bm25Index` over exactly this list).
std::vector<ToolDescriptor> rank_descriptors(std::string_view query,
                                             const std::vector<ToolDescriptor>& descriptors,
                                             std::optional<int> top_k = {});

}  // namespace korvel::tools
