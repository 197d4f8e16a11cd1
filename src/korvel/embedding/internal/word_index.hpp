// The vocabulary lookup of the TF-IDF embedder: word -> position, in an open-addressed table.
//
// Embedding a text looks up every one of its words, so the table is flat (one probe sequence in
// one array, no node per word). Words come from documents and model files, so they are placed by
// the keyed text hash: no writer can pick words that fill one probe run. The index holds the
// process's key, so that a lookup hashes inline without checking that the key is drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/text_hash.hpp"

namespace korvel::embedding::internal {

class WordIndex {
 public:
  WordIndex() = default;

  // An index of `words` (distinct) to their positions. Raises RuntimeError if the process's hash
  // key cannot be drawn.
  explicit WordIndex(const std::vector<std::pair<std::string, std::int64_t>>& words)
      : key_(host::internal::process_hash_key().multilinear) {
    std::size_t capacity = 8;
    while (capacity < words.size() * 2) capacity *= 2;
    slots_.resize(capacity);
    mask_ = capacity - 1;
    for (const auto& [word, position] : words) {
      const std::uint32_t hash = hash_of(word);
      std::size_t i = hash & mask_;
      while (slots_[i].used) i = (i + 1) & mask_;
      slots_[i] = Slot{true, hash, static_cast<std::size_t>(position), word};
    }
  }

  // The position of `word`, or absent.
  std::optional<std::size_t> find(std::string_view word) const noexcept {
    if (slots_.empty()) return std::nullopt;
    const std::uint32_t hash = hash_of(word);
    for (std::size_t i = hash & mask_; slots_[i].used; i = (i + 1) & mask_) {
      if (slots_[i].hash == hash && slots_[i].word == word) return slots_[i].position;
    }
    return std::nullopt;
  }

 private:
  struct Slot {
    bool used = false;
    std::uint32_t hash = 0;
    std::size_t position = 0;
    std::string word;
  };

  // The word's keyed hash (`host::text_hash`), of which only the low 32 bits vary for a word of
  // up to 128 bytes: a slot's position and its check both come from those. A word is short, and
  // its hash, the keyed hash's multilinear part, is computed inline with the key the index holds.
  std::uint32_t hash_of(std::string_view word) const noexcept {
    return static_cast<std::uint32_t>(word.size() <= host::internal::kMultilinearBytes
                                          ? host::internal::multilinear_hash(key_, word)
                                          : host::text_hash(word));
  }

  const std::uint64_t* key_ = nullptr;  // the multilinear part of the process's hash key
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace korvel::embedding::internal
