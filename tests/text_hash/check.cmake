# Runs scripts/check-text-hash.py over declarations of every shape it must tell apart: hash
# containers with a text key and the default hash, `std::hash` of text, and boost's hash of a
# text variable or member, text named directly, through aliases (an alias template, one of another
# file) or inside a pair or tuple, or as a trailing return type (refused), and containers given the
# keyed hash or keyed by numbers or addresses, template parameters named like another file's alias,
# aliases of one name in two namespaces, a variable named like a namespace it drops, and text that
# only looks like code in comments and literals (accepted). Passes when the script names exactly
# the refused lines and fails.
#
#   cmake -DKORVEL_SOURCE_DIR=... -DWORK_DIR=... -DPYTHON=python3 -P check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Each refused line ends with "// refused"; a declaration over two lines is named at its first.
file(WRITE "${WORK_DIR}/shapes.cpp" [=[
std::unordered_map<std::string, int> counts;  // refused
std::unordered_set<std::string_view> views;  // refused
boost::unordered_flat_map<std::string, int> flat;  // refused
std::size_t place = std::hash<std::string_view>{}(word);  // refused
std::unordered_map<int, std::unordered_map<std::string, int>> nested;  // refused
std::unordered_map<std::string,  // refused
                   std::vector<int>> over_two_lines;
korvel::host::TextHashMap<int> keyed;
std::unordered_map<std::string, int, host::TextHash, std::equal_to<>> explicit_keyed;
std::unordered_map<long, bool> by_number;
std::unordered_map<int, std::string> text_values;
// std::unordered_map<std::string, int> in a comment
/* std::hash<std::string>{}(word) */
const char* text = "std::unordered_set<std::string> in a literal";
using Word = std::string;
using Term = Word;
typedef std::u16string Utf16;
std::unordered_map<Word, std::size_t> by_alias;  // refused
std::unordered_set<Term> by_alias_of_alias;  // refused
std::unordered_set<Utf16> by_typedef;  // refused
std::unordered_set<DocumentId> by_alias_of_a_header;  // refused
template <class K, class V> using Index = std::unordered_map<K, V>;
Index<std::string, int> by_alias_template;  // refused
template <class V> using Words = Index<Word, V>;  // refused
Index<long, int> numbers_by_alias_template;
template <class K, class H = std::hash<K>> using Hashed = tsl::robin_set<K, H>;
Hashed<std::wstring> by_default_argument;  // refused
Hashed<std::string, korvel::host::TextHash> by_keyed_argument;
template <class Cell> struct Sheet { std::unordered_set<Cell> cells; };
std::unordered_set<std::u32string> utf32;  // refused
std::unordered_set<std::u8string_view> utf8_views;  // refused
std::unordered_map<std::basic_string<char>, int> basic;  // refused
std::unordered_set<std::pmr::string> pmr_text;  // refused
std::pmr::unordered_map<std::string, int> pmr;  // refused
tsl::robin_map<std::string, int> robin;  // refused
tsl::hopscotch_set<std::string_view> hopscotch;  // refused
tsl::sparse_map<std::string, int> sparse;  // refused
boost::unordered_node_map<std::string, int> node;  // refused
boost::unordered::unordered_flat_set<std::string> fully_qualified;  // refused
tsl::robin_map<std::string, int, korvel::host::TextHash> keyed_robin;
std::unordered_map<std::pair<std::string, std::string>, int,  // refused
                   boost::hash<std::pair<std::string, std::string>>> pairs;  // refused
boost::unordered_flat_map<std::tuple<std::string, int>, int> tuples;  // refused
std::size_t maybe_place = std::hash<std::optional<std::string>>{}(maybe);  // refused
using GroupKey = std::pair<bool, std::string_view>;
std::unordered_map<GroupKey, int, GroupHash> composite_by_its_own_hash;
boost::unordered_flat_map<std::pair<int, long>, int> number_pairs;
std::unordered_set<const char*> by_address;
std::unordered_map<std::shared_ptr<std::string>, int> by_pointer;
struct H { std::size_t operator()(const std::string& s) const {
  return boost::hash_range(s.begin(), s.end()); } };  // refused
std::size_t c_place(const char* s) { return boost::hash_range(s, s + std::strlen(s)); }  // refused
std::size_t view_place(std::string_view v) { return boost::hash_value(v); }  // refused
std::size_t count_place(const std::pair<std::string, int>& p) {
  return boost::hash_value(p.second);
}
std::size_t words_place(const std::vector<std::string>& words) {
  return boost::hash_range(words.begin(), words.end());  // refused
}
std::size_t numbers_place(const std::vector<int>& numbers) {
  return boost::hash_range(numbers.begin(), numbers.end());
}
struct Name { std::string given, family; int age; std::vector<std::string> titles; };
struct NameHash {
  std::size_t operator()(const Name& n) const {
    std::size_t seed = 0;
    boost::hash_combine(seed, n.given);  // refused
    boost::hash_combine(seed, n.family);  // refused
    boost::hash_combine(seed, std::hash<std::string>{}(n.family));  // refused
    boost::hash_combine(seed, korvel::host::text_hash(n.family));
    boost::hash_combine(seed, n.age);
    for (const std::string& title : n.titles) boost::hash_combine(seed, title);  // refused
    return seed;
  }
};
std::pmr::monotonic_buffer_resource pmr(buffer, sizeof buffer);
namespace b { using Item = int; }
namespace a { using Item = std::vector<b::Item>; }
std::unordered_set<a::Item> items;
auto words() -> std::unordered_set<std::string>;  // refused
auto by_lambda = []() -> std::unordered_map<std::string, int> { return {}; };  // refused
]=])
# A file may open with a name of the global namespace.
file(WRITE "${WORK_DIR}/global.hpp" [=[
::std::size_t width = 0;
]=])
# An alias another file declares names the same type where it is used.
file(WRITE "${WORK_DIR}/aliases.hpp" [=[
using DocumentId = std::string;
using Cell = std::string;
]=])
include("${CMAKE_CURRENT_LIST_DIR}/../support/refused_lines.cmake")
expect_refused_lines("${KORVEL_SOURCE_DIR}/scripts/check-text-hash.py")
