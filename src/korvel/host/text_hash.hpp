// Hashes for tables whose keys can come from outside: words of documents and memories, ids and
// names in replies, cells and keys of files. Each hashes under a key drawn once per process from
// the secure random generator, so keys picked to share a hash anyone can compute (`std::hash` is
// the same in every process, and its text collisions can be solved for) land together no more
// often than chance, and n of them cannot cost n² steps to insert or find. Nothing stored or
// printed may depend on these values: they differ from one process to the next.
//
//   korvel::host::TextHashMap<int> counts;
//   ++counts["word"];
//   const bool known = counts.find(std::string_view("word")) != counts.end();   // true
//   std::unordered_map<std::string_view, int, korvel::host::TextHash, std::equal_to<>> views;
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "korvel/host/internal/keyed_hash.hpp"

namespace korvel::host {

// The hash of `text` under the process's key. Of a text of up to 128 bytes only the low 32 bits
// vary; a table that takes a position from some bits and a tag from others takes both from these.
inline std::uint64_t text_hash(std::string_view text) { return internal::keyed_hash(text); }

// An integer read from outside (a number in a file) hashed under the process's key, for tables
// keyed by such numbers: `std::hash` of an integer is the integer itself, so numbers a multiple
// of a table's size apart would share a bucket.
inline std::uint64_t integer_hash(std::uint64_t value) { return internal::keyed_rehash(value); }

// A transparent hash of text keys under the process's key: a table keyed by `std::string` finds
// a `std::string_view` or a literal without building a string, given `std::equal_to<>`.
using TextHash = internal::KeyedTextHash;

struct IntegerHash {
  std::size_t operator()(std::uint64_t value) const {
    return static_cast<std::size_t>(integer_hash(value));
  }
};

template <class V>
using TextHashMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextHashSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

}  // namespace korvel::host
