# Runs scripts/check-text-hash.py over code of every shape it must tell apart: the standard, Boost
# and tsl hash tables, `std::hash`, `boost::hash` and Boost's hash calls, however qualified, their
# headers (in angle brackets or quotes, `%:` for `#`), the directives and aliases that would hide
# their namespaces (also from `::`), a `hash` of a reopened `namespace std`, names split by a
# line's backslash, Boost.MultiIndex's and GNU's hash tables and libstdc++'s own hash function
# (refused); the host's tables, names that only look alike (a variable `hash`, another namespace's
# `hash`, `std::chrono` brought in, a project header whose name holds `unordered_set`), and those
# names in comments and literals, also after a digit separator (accepted). Then over a tree laid
# out as src/ is: the host folder and the uses listed in EXCEPTIONS pass, the same uses elsewhere
# (a folder named like the host's among them) do not, and lines a backslash joins are read as one.
# Passes when the script names exactly the refused lines and fails.
#
#   cmake -DKORVEL_SOURCE_DIR=... -DWORK_DIR=... -DPYTHON=python3 -P check.cmake
cmake_minimum_required(VERSION 3.25)

set(script "${KORVEL_SOURCE_DIR}/scripts/check-text-hash.py")

# A tree like src/: only tools/other.hpp, tools/spliced.hpp and hosted/tables.hpp are refused.
set(tree "${WORK_DIR}_tree")
file(REMOVE_RECURSE "${tree}")
set(schema_like [=[
#include <unordered_map>
template <class V, class... R> struct is_text_map<std::unordered_map<std::string, V, R...>> {};
]=])
file(WRITE "${tree}/src/korvel/host/hash_tables.hpp" [=[
#include <unordered_map>
template <class K, class V> using HashMap = std::unordered_map<K, V, std::hash<K>>;
]=])
file(WRITE "${tree}/src/korvel/tools/schema.hpp" "${schema_like}")
file(WRITE "${tree}/src/korvel/tools/other.hpp" "${schema_like}")
file(WRITE "${tree}/src/korvel/hosted/tables.hpp" [=[
std::size_t place(int n) { return std::hash<int>{}(n); }
]=])
# Lines a backslash joins are read as one, and a refused name is named on the line where it starts
# (kept out of shapes.cpp: a list of its lines would join them too).
file(WRITE "${tree}/src/korvel/tools/spliced.hpp" [=[
std::size_t split_name = std::ha\
sh<int>{}(1);
std::size_t split_scope = std::\
hash<int>{}(2);
#include <unordered_\
map>
]=])
execute_process(COMMAND "${PYTHON}" "${script}" src WORKING_DIRECTORY "${tree}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "[^\n]*\\.hpp:[0-9]+:" found "${out}")
string(JOIN "" found ${found})
file(REMOVE_RECURSE "${tree}")
set(expected "src/korvel/hosted/tables.hpp:1:"
             "src/korvel/tools/other.hpp:1:src/korvel/tools/other.hpp:2:"
             "src/korvel/tools/spliced.hpp:1:src/korvel/tools/spliced.hpp:4:"
             "src/korvel/tools/spliced.hpp:5:")
string(JOIN "" expected ${expected})
if(status EQUAL 0 OR NOT found STREQUAL expected)
  message(FATAL_ERROR "expected a failure naming\n${expected}\ngot (${status}):\n${out}\n${err}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Each refused line ends with "// refused"; a declaration over two lines is named where a refused
# name stands.
file(WRITE "${WORK_DIR}/shapes.cpp" [=[
#include <unordered_map>  // refused
#include <unordered_set>  // refused
#include <boost/unordered/unordered_flat_map.hpp>  // refused
#include <boost/unordered_map.hpp>  // refused
#include <boost/unordered/hash_traits.hpp>  // refused
#include <tsl/ordered_map.h>  // refused
#include "tsl/robin_map.h"  // refused
#include <boost/container_hash/hash.hpp>  // refused
#include <boost/functional/hash.hpp>  // refused
# include <unordered_map>  // refused
%:include <tsl/robin_map.h>  // refused
#include <boost/multi_index/hashed_index.hpp>  // refused
#include <ext/pb_ds/assoc_container.hpp>  // refused
#include "korvel/tools/unordered_settings.hpp"
#include <boost/describe.hpp>
#include "korvel/host/hash_tables.hpp"
#include <string>
std::unordered_map<std::string, int> counts;  // refused
std::unordered_set<int> numbers;  // refused
std::unordered_multimap<int, int> several;  // refused
std::unordered_multiset<std::string> words;  // refused
std::pmr::unordered_map<int, int> pmr;  // refused
boost::unordered_flat_map<std::string, int> flat;  // refused
boost::unordered_node_set<int> nodes;  // refused
boost::concurrent_flat_map<int, int> shared;  // refused
boost::unordered::unordered_flat_set<int> fully_qualified;  // refused
namespace bu = boost::unordered;  // refused
tsl::robin_map<std::string, int> robin;  // refused
tsl::ordered_map<int, int> ordered;  // refused
using namespace tsl;  // refused
using namespace std;  // refused
using namespace boost;  // refused
namespace b = boost;  // refused
std::size_t a = std::hash<int>{}(1);  // refused
std::size_t c = ::std::hash<std::string_view>{}(word);  // refused
using std::hash;  // refused
std::size_t d = boost::hash<int>{}(1);  // refused
void e(std::size_t& seed, int x) { boost::hash_combine(seed, x); }  // refused
void f(std::size_t& seed, int x) { hash_combine(seed, x); }  // refused
std::size_t g(const std::string& s) { return boost::hash_range(s.begin(), s.end()); }  // refused
std::size_t h(const std::vector<int>& v) { return hash_unordered_range(v.begin(), v.end()); }  // refused
std::size_t i(int x) { return hash_value(x); }  // refused
std::map<std::string,
         std::unordered_set<int>> over_two_lines;  // refused
namespace s = ::std;  // refused
using namespace ::boost;  // refused
int n = 10'000; std::size_t after_separator = std::hash<int>{}(n); char c = 'x';  // refused
namespace std {
template <> struct hash<Key> {  // refused
  std::size_t operator()(const Key& key) const { return key.hash; }
};
template <> struct tuple_size<Key>;
}  // namespace std
using Index = boost::multi_index::hashed_unique<Key>;  // refused
auto bytes = std::_Hash_bytes(s.data(), s.size(), 0);  // refused
__gnu_cxx::hash_map<int, int> old;  // refused
std::int64_t cap = 10'000;  // the loader's cap, not std::hash<int>
korvel::host::HashMap<std::string, int> keyed;
korvel::host::FlatHashSet<std::uint64_t> ids;
korvel::host::HashMap<std::pair<std::string, int>, int, PairHash> pairs;
korvel::host::OrderedMap<std::string, int> ordered_keys;
korvel::host::TextHashMap<int> text_keys;
using namespace std::chrono;
namespace fs = std::filesystem;
std::uint64_t mix(std::uint64_t hash) { return hash << 32 | hash; }
std::size_t other = mine::hash<int>{}(1);
bool unordered = true;
std::size_t own = korvel::host::combined_hash(korvel::host::text_hash(word), 1);
// std::unordered_map<std::string, int> in a comment, and boost::hash_combine(seed, x)
/* std::hash<std::string>{}(word)
   #include <unordered_set> */
const char* text = "std::unordered_set<std::string> in a literal, and tsl::robin_map";
const char* raw = R"(boost::hash_range(s.begin(), s.end()))";
]=])
include("${CMAKE_CURRENT_LIST_DIR}/../support/refused_lines.cmake")
expect_refused_lines("${script}")
