// The default hash and equality of the host's hash tables and `OrderedMap` for a key type, and
// the pieces a hash of one's own is built from. See hash_tables.hpp.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "korvel/host/internal/keyed_hash.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::host {

namespace internal {
// The standard library's strings of `char` (of any allocator) and its view: keys whose equality is
// that of their text.
template <class K>
inline constexpr bool kStandardText = false;
template <class Allocator>
inline constexpr bool kStandardText<std::basic_string<char, std::char_traits<char>, Allocator>> =
    true;
template <>
inline constexpr bool kStandardText<std::string_view> = true;

// Keys whose `std::hash` hashes no text: their value or address.
template <class K>
inline constexpr bool kPlainlyHashed =
    std::is_integral_v<K> || std::is_enum_v<K> || std::is_pointer_v<K>;

template <class K>
struct DefaultKeyHash {
  static_assert(kStandardText<K> || kPlainlyHashed<K>,
                "korvel::host tables hash only text, integral, enum and pointer keys by default: "
                "a key of another kind may hold text, so pass a hash of its own as the table's "
                "Hash argument (built from host::text_hash, host::integer_hash and "
                "host::combined_hash)");
  // What a refused key's table is given, so that the static_assert is its only error.
  struct Refused {
    std::size_t operator()(const K&) const noexcept { return 0; }
  };
  using type = Refused;
};
template <class K>
requires kStandardText<K>
struct DefaultKeyHash<K> {
  using type = KeyedTextHash;
};
template <class K>
requires kPlainlyHashed<K>
struct DefaultKeyHash<K> {
  using type = std::hash<K>;
};
}  // namespace internal

// The default hash of a table keyed by `K` (see hash_tables.hpp).
template <class K>
using KeyHash = typename internal::DefaultKeyHash<K>::type;

// The default equality of a table keyed by `K`: a text key compares with any text (a
// `std::string_view`, a literal) as it is.
template <class K>
using KeyEqual = std::conditional_t<internal::kStandardText<K>, std::equal_to<>, std::equal_to<K>>;

namespace internal {
// The word a part of a combined key contributes: parts that compare equal give equal words, so a
// floating-point part counts by its value's bits, both zeros alike (a NaN equals nothing, so any
// word does for it).
template <class Part>
std::uint64_t combined_hash_word(Part part) noexcept {
  if constexpr (std::is_floating_point_v<Part>) {
    const double value = static_cast<double>(part);
    return value == 0.0 ? 0 : std::bit_cast<std::uint64_t>(value);
  } else {
    return static_cast<std::uint64_t>(part);
  }
}
}  // namespace internal

// The hash of a key made of several parts, from the hashes of its parts (`text_hash` of its text,
// `integer_hash` or the plain value of its numbers, a floating-point number by its value), under
// the process's key: keys whose parts' hashes differ anywhere share a hash no more often than
// chance, and parts that compare equal (0.0 and -0.0) hash alike.
template <std::convertible_to<std::uint64_t>... Parts>
requires(sizeof...(Parts) > 0) std::uint64_t combined_hash(Parts... parts) {
  const std::uint64_t words[] = {internal::combined_hash_word(parts)...};
  char bytes[sizeof words];
  std::memcpy(bytes, words, sizeof words);
  return internal::keyed_hash(std::string_view(bytes, sizeof bytes));
}

}  // namespace korvel::host
