# Compiles tables of the host (korvel/host/hash_tables.hpp and OrderedMap) keyed by each kind of
# key: text, integers, enums, pointers and keys given a hash of their own compile; a key of any
# other kind with no hash of its own (a pair, a vector, a tuple or an optional holding text, a
# class that views its text, a class with a std::hash of its own, a floating-point number) fails,
# with the default hash's static_assert as its only error.
#
#   cmake -DCXX_COMPILER=clang++-16 "-DINCLUDE_DIRS=<dir>|<dir>" -DWORK_DIR=... -P check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/tables.cpp" [=[
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "korvel/host/hash_tables.hpp"
#include "korvel/host/ordered_map.hpp"

namespace host = korvel::host;

enum class Colour { RED, GREEN };
struct Viewed {
  std::string text;
  operator std::string_view() const { return text; }
  bool operator==(const Viewed&) const = default;
};
struct Hashed {
  int value;
  bool operator==(const Hashed&) const = default;
};
template <>
struct std::hash<Hashed> {
  std::size_t operator()(const Hashed& key) const { return static_cast<std::size_t>(key.value); }
};
struct PairHash {
  std::size_t operator()(const std::pair<std::string, int>& key) const {
    return host::combined_hash(host::text_hash(key.first), static_cast<std::uint64_t>(key.second));
  }
};

#if CASE == 0
host::HashMap<std::string, int> text;
host::HashSet<std::string_view> views;
host::FlatHashMap<std::pmr::string, int> pmr_text;
host::FlatHashSet<std::uint64_t> numbers;
host::HashMultiMap<Colour, int> colours;
host::HashMultiSet<const Viewed*> pointers;
host::HashMap<std::pair<std::string, int>, int, PairHash> pairs;
host::OrderedMap<std::string, int> ordered;
host::OrderedMap<Hashed, int, std::hash<Hashed>> own_hash;
static_assert(std::is_same_v<host::HashMap<std::string, int>::hasher, host::TextHash>);
static_assert(std::is_same_v<host::FlatHashSet<std::uint64_t>::hasher, std::hash<std::uint64_t>>);
int main() {
  return static_cast<int>(text.size() + views.size() + pmr_text.size() + numbers.size() +
                          colours.size() + pointers.size() + pairs.size() + ordered.size() +
                          own_hash.size());
}
#else
#if CASE == 1
host::HashSet<std::pair<std::string, int>> table;
#elif CASE == 2
host::HashMap<std::vector<std::string>, int> table;
#elif CASE == 3
host::FlatHashMap<std::tuple<int, std::string>, int> table;
#elif CASE == 4
host::FlatHashSet<std::optional<std::string>> table;
#elif CASE == 5
host::OrderedMap<std::pair<std::string, int>, int> table;
#elif CASE == 6
host::OrderedMap<Viewed, int> table;
#elif CASE == 7
host::HashMultiMap<Hashed, int> table;
#elif CASE == 8
host::HashMultiSet<double> table;
#endif
int main() { return static_cast<int>(table.size()); }
#endif
]=])

string(REPLACE "|" ";" include_dirs "${INCLUDE_DIRS}")
list(REMOVE_ITEM include_dirs "")
list(TRANSFORM include_dirs PREPEND "-I")
function(compile case)
  execute_process(COMMAND "${CXX_COMPILER}" -std=c++20 -fsyntax-only ${include_dirs} "-DCASE=${case}"
                          "${WORK_DIR}/tables.cpp"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status "${status}" PARENT_SCOPE)
  set(errors "${out}${err}" PARENT_SCOPE)
endfunction()

compile(0)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the tables of keys with a hash did not compile:\n${errors}")
endif()
foreach(case RANGE 1 8)
  compile(${case})
  string(REGEX MATCHALL "error: [^\n]*" reported "${errors}")
  list(LENGTH reported count)
  if(status EQUAL 0 OR NOT count EQUAL 1 OR
     NOT reported MATCHES "static assertion failed.*pass a hash of its own")
    message(FATAL_ERROR "case ${case} did not fail by the default hash's static_assert alone "
                        "(${status}):\n${errors}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
