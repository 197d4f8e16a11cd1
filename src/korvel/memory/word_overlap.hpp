// How much of a query's vocabulary a passage repeats, word for word: the scoring that serves the
// cross-encoder rerankers when no pair model is at hand.
//
// Words are the lower-cased text split at runs of whitespace; punctuation stays part of a word
// ('france.' is not 'france'), and a word counts once however often it occurs.
//
//   WordOverlap overlap("Paris France");
//   overlap.share_in("the capital of france is paris");   // 1.0
//   overlap.share_in("paris is in france.");              // 0.5
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "korvel/host/hash_tables.hpp"

namespace korvel::memory {

class WordOverlap {
 public:
  // ValueError for ill-formed UTF-8.
  explicit WordOverlap(std::string_view query);
  // The word table views the owned query text.
  WordOverlap(const WordOverlap&) = delete;
  WordOverlap& operator=(const WordOverlap&) = delete;

  // The share of the query's distinct words that occur among `passage`'s words, from 0.0 to
  // 1.0; 0.0 for a query without words. ValueError for ill-formed UTF-8.
  double share_in(std::string_view passage) const;

 private:
  std::string lowered_;  // the query, lower-cased
  // Distinct word -> 0, 1, ...
  host::HashMap<std::string_view, std::size_t> ids_;
};

}  // namespace korvel::memory
