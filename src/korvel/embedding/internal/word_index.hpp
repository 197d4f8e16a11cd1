// The vocabulary lookup of the TF-IDF embedder: word -> position, in an open-addressed table.
//
// Embedding a text looks up every one of its words, so the table is flat (one probe sequence in
// one array, no node per word) and hashes with FNV-1a, which is quick on short words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::embedding::internal {

class WordIndex {
 public:
  WordIndex() = default;

  // An index of `words` (distinct) to their positions.
  explicit WordIndex(const std::vector<std::pair<std::string, std::int64_t>>& words) {
    std::size_t capacity = 8;
    while (capacity < words.size() * 2) capacity *= 2;
    slots_.resize(capacity);
    mask_ = capacity - 1;
    for (const auto& [word, position] : words) {
      const std::uint64_t hash = hash_of(word);
      std::size_t i = hash & mask_;
      while (slots_[i].used) i = (i + 1) & mask_;
      slots_[i] = Slot{true, hash, static_cast<std::size_t>(position), word};
    }
  }

  // The position of `word`, or absent.
  std::optional<std::size_t> find(std::string_view word) const noexcept {
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t hash = hash_of(word);
    for (std::size_t i = hash & mask_; slots_[i].used; i = (i + 1) & mask_) {
      if (slots_[i].hash == hash && slots_[i].word == word) return slots_[i].position;
    }
    return std::nullopt;
  }

 private:
  struct Slot {
    bool used = false;
    std::uint64_t hash = 0;
    std::size_t position = 0;
    std::string word;
  };

  static std::uint64_t hash_of(std::string_view word) noexcept {
    std::uint64_t hash = 14695981039346656037ULL;
    for (char c : word) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ULL;
    }
    return hash ^ (hash >> 32);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace korvel::embedding::internal
