# Runs scripts/check-text-hash.py over code of every shape it must tell apart: the standard, Boost
# and tsl hash tables, `std::hash`, `boost::hash` and Boost's hash calls, however qualified (also
# through `template`), their headers (in angle brackets or quotes, `%:` for `#`, by another path,
# a comment inside the directive), the directives and aliases that would hide their namespaces
# (also from `::`), any name holding `hash` or `unordered` from a namespace the tree does not
# declare or in a reopened or nested `namespace std` or `namespace boost`, Boost.Bimap's, Flyweight's
# and Intrusive's tables, `std::tr1::hash`, GNU's old tables and hashes, libstdc++'s own names,
# names split by a line's backslash, a table on a line that holds the tokens `#` `include` past
# its start (refused); the host's tables, names that only look alike (a variable `hash`, the hash
# of a namespace or class the tree declares, `std::chrono` brought in,
# `std::partial_ordering::unordered`, a project header whose name holds `unordered_set`), and
# those names in comments and literals, also after a digit separator (accepted), but after a plain
# string that a name ending in `R` precedes (refused); the C library's table and its header,
# Boost.JSON's header, and names holding `hash` from the global namespace that the tree does not
# declare (refused), beside the tree's own functions, bindings, enumerators and macros holding
# `hash` (accepted). Then over a tree laid out as src/ is: the host folder and the uses listed in
# EXCEPTIONS pass, the same uses elsewhere (a folder named like the host's among them) do not,
# lines a backslash joins are read as one but in a raw string, and a file of any suffix is read.
# Passes when the script names exactly the refused lines and fails.
#
#   cmake -DKORVEL_SOURCE_DIR=... -DWORK_DIR=... -DPYTHON=python3 -P check.cmake
cmake_minimum_required(VERSION 3.25)

set(script "${KORVEL_SOURCE_DIR}/scripts/check-text-hash.py")

# A tree like src/: only tools/other.hpp, tools/planted.ipp, tools/raw_splice.hpp,
# tools/spliced.hpp and hosted/tables.hpp are refused.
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
# C++ joins no lines inside a raw string: a `)\` ending one of its lines does not close it.
file(WRITE "${tree}/src/korvel/tools/raw_splice.hpp" [=[
const char* help = R"(x)\
";
)"; std::unordered_map<std::string, int> planted; const char* after = "(";
const char* usage = R"(usage: tool (a)\
" std::unordered_map " is not used here)";
]=])
file(WRITE "${tree}/src/korvel/tools/planted.ipp" [=[
#include <unordered_map>
inline std::unordered_map<std::string, int> planted;
]=])
file(WRITE "${tree}/src/korvel/tools/uses_planted.cpp" [=[
#include "planted.ipp"
int use() { return static_cast<int>(planted.size()); }
]=])
execute_process(COMMAND "${PYTHON}" "${script}" src WORKING_DIRECTORY "${tree}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "[^\n]*\\.[hi]pp:[0-9]+:" found "${out}")
string(JOIN "" found ${found})
file(REMOVE_RECURSE "${tree}")
set(expected "src/korvel/hosted/tables.hpp:1:"
             "src/korvel/tools/other.hpp:1:src/korvel/tools/other.hpp:2:"
             "src/korvel/tools/planted.ipp:1:src/korvel/tools/planted.ipp:2:"
             "src/korvel/tools/raw_splice.hpp:3:"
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
struct PairHash;
korvel::host::HashMap<std::pair<std::string, int>, int, PairHash> pairs;
korvel::host::OrderedMap<std::string, int> ordered_keys;
korvel::host::TextHashMap<int> text_keys;
using namespace std::chrono;
namespace fs = std::filesystem;
std::uint64_t mix(std::uint64_t hash) { return hash << 32 | hash; }
namespace korvel::mine { template <class T> struct hash; }
std::size_t other = mine::hash<int>{}(1);
std::size_t unknown = theirs::hash<int>{}(1);  // refused
struct RecordKeyHash { static std::size_t hash_of(int); };
std::size_t declared = RecordKeyHash::hash_of(1);
korvel::host::KeyHash<int> key_hash;
std::partial_ordering incomparable = std::partial_ordering::unordered;
using namespace std::filesystem;  // refused
std::size_t through_alias = fs::path_hash(p);  // refused
std::size_t t1 = std::template hash<std::string>{}(t);  // refused
namespace std::korvel_planted {
using TextHash = hash<string>;  // refused
}
namespace boost::korvel_planted {
using TextHash = hash<std::string>;  // refused
}
#define PLANTED(include) const char* label = #include; std::unordered_map<std::string, int> planted;  // refused
#include <boost/bimap.hpp>
#include <boost/bimap/unordered_set_of.hpp>  // refused
boost::bimap<boost::bimaps::unordered_set_of<std::string>, int> bimap;  // refused
#include <boost/flyweight.hpp>  // refused
boost::flyweight<std::string> fly(const std::string& t);  // refused
#include <boost/intrusive/hashtable.hpp>  // refused
struct Node : boost::intrusive::unordered_set_base_hook<> {};  // refused
using Planted = boost::intrusive::hashtable<Node, boost::intrusive::hash<NodeHash>>;  // refused
#include <tr1/functional>
std::size_t tr1 = std::tr1::hash<std::string>{}(t);  // refused
#include <backward/hashtable.h>  // refused
__gnu_cxx::hashtable<std::string, std::string, Size, Ident, Eq, Alloc> gnu(100);  // refused
#include <backward/hash_fun.h>  // refused
std::size_t gnu_text = __gnu_cxx::__stl_hash_string(t.c_str());  // refused
std::__umap_hashtable<std::string, int> table_alias;  // refused
std::size_t tuple = boost::hash_detail::hash_tuple(std::tie(t));  // refused
#include <./unordered_map>  // refused
#include <bits/../unordered_set>  // refused
#include/**/<unordered_map>  // refused
#include <tr1/unordered_map>  // refused
#include <experimental/unordered_set>  // refused
bool unordered = true;
std::size_t own = korvel::host::combined_hash(korvel::host::text_hash(word), 1);
// std::unordered_map<std::string, int> in a comment, and boost::hash_combine(seed, x)
/* std::hash<std::string>{}(word)
   #include <unordered_set> */
const char* text = "std::unordered_set<std::string> in a literal, and tsl::robin_map";
const char* raw = R"(boost::hash_range(s.begin(), s.end()))";
const char* label = LABEL_R"(x"; std::unordered_map<std::string, int> after; const char* t = ")";  // refused
#include <search.h>  // refused
ENTRY* found = hsearch(entry, FIND);  // refused
#include <boost/json.hpp>  // refused
GHashTable* names = g_hash_table_new(g_str_hash, g_str_equal);  // refused
unsigned long global = ::OPENSSL_LH_strhash(t);  // refused
std::size_t unknown_global = hash_of_theirs(t);  // refused
enum class Digest : std::uint8_t { kHash, kPlain = 2 };
#define KORVEL_HASH_SEED 7
std::uint64_t folded_hash(const std::string& text);
std::uint64_t seeded = folded_hash(t) + KORVEL_HASH_SEED + static_cast<int>(Digest::kHash);
auto [bound_hash, bound_size] = split(t); const auto& [ref_hash] = one(t);
auto captured = [capture_hash = bound_hash + ref_hash]() { return capture_hash + bound_size; };
]=])
include("${CMAKE_CURRENT_LIST_DIR}/../support/refused_lines.cmake")
expect_refused_lines("${script}")
