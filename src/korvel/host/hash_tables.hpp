// The hash tables of the library, and the hash each takes by default for its key type.
//
// Keys often come from outside (words of documents, ids and names in replies, cells of files).
// Were text keys placed by a hash anyone can compute, such as `std::hash`, which is the same in
// every process and whose text collisions can be solved for, a writer could pick n keys that share
// a place and cost n² steps to insert or find. So the default hash of a key type is chosen here,
// once:
//   - the standard text keys (`std::basic_string<char>` of any allocator, `std::string_view`) take
//     `TextHash`, under a key of the process, and find a `std::string_view` or a literal without
//     building a string;
//   - integral, enum and pointer keys take `std::hash`;
//   - a key of any other kind (a pair, a tuple, an optional, a vector, a class) is refused at
//     compile time: it may hold text, so it passes a hash of its own, built from `text_hash` of
//     its text, `integer_hash` or the plain value of its numbers, and `combined_hash` of the parts.
//
//   korvel::host::HashMap<std::string, int> counts;
//   ++counts["word"];
//   const bool known = counts.find(std::string_view("word")) != counts.end();   // true
//   korvel::host::FlatHashSet<std::uint64_t> ids{7};
//   struct NamedHash {
//     std::size_t operator()(const std::pair<std::string, int>& key) const {
//       return korvel::host::combined_hash(korvel::host::text_hash(key.first),
//                                          static_cast<std::uint64_t>(key.second));
//     }
//   };
//   korvel::host::HashMap<std::pair<std::string, int>, int, NamedHash> named;
#pragma once

#include <boost/unordered/hash_traits.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "korvel/host/key_hash.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::host {

template <class K, class V, class Hash = KeyHash<K>, class Eq = KeyEqual<K>>
using HashMap = std::unordered_map<K, V, Hash, Eq>;
template <class K, class V, class Hash = KeyHash<K>, class Eq = KeyEqual<K>>
using HashMultiMap = std::unordered_multimap<K, V, Hash, Eq>;
template <class K, class Hash = KeyHash<K>, class Eq = KeyEqual<K>>
using HashSet = std::unordered_set<K, Hash, Eq>;
template <class K, class Hash = KeyHash<K>, class Eq = KeyEqual<K>>
using HashMultiSet = std::unordered_multiset<K, Hash, Eq>;

// Open-addressing tables: entries move when the table grows, so neither references nor iterators
// to them survive an insertion. Boost's flat tables take a position from a hash's high bits and a
// tag from its low ones, and mix a hash again unless it declares itself avalanching, which neither
// default hash may: `TextHash` varies in its low 32 bits only, `std::hash` of an integer is the
// integer.
template <class K, class V, class Hash = KeyHash<K>, class Eq = KeyEqual<K>>
using FlatHashMap = boost::unordered_flat_map<K, V, Hash, Eq>;
template <class K, class Hash = KeyHash<K>, class Eq = KeyEqual<K>>
using FlatHashSet = boost::unordered_flat_set<K, Hash, Eq>;

static_assert(!boost::unordered::hash_is_avalanching<TextHash>::value);
static_assert(!boost::unordered::hash_is_avalanching<std::hash<std::uint64_t>>::value);

}  // namespace korvel::host
