# Runs scripts/check-text-hash.py over declarations of every shape it must tell apart: hash
# containers with a text key and the default hash, `std::hash` of text, and boost's hash of a
# text variable or member, text named directly, through aliases (an alias template, one of another
# file, one of a namespace named like another's) or inside a pair or tuple, or as a trailing return
# type, Boost and tsl names brought in by a namespace alias, a using-declaration or a
# using-directive, a qualified alias its qualifier holds only through an inline namespace, a
# using-declaration or -directive, a namespace alias or a base class (refused), and containers
# given the keyed hash or keyed by numbers or addresses, template parameters and structs named
# like another file's alias, aliases of one name in two namespaces, a member of numbers named
# like another struct's member of text, a member of an unknown class, a member named through
# `this->` like another struct's member of text, an alias nearer than a using-declaration of its
# name (another file's too), a variable named like a namespace it drops, and text that only looks
# like code in comments and literals (accepted).
# Passes when the script names exactly the refused lines and fails.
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
namespace docs { using Id = std::string; }
namespace rows { using Id = std::int64_t; }
std::unordered_set<docs::Id> by_the_earlier_namespace;  // refused
std::unordered_set<rows::Id> by_the_later_namespace;
std::unordered_set<sheet::Key> by_a_struct_named_like_an_alias;
namespace sheet { std::unordered_set<Key> by_the_struct_of_its_namespace; }
std::unordered_set<docs::Key> by_the_alias_of_a_header;  // refused
struct Order { std::int64_t id; std::int64_t customer; };
struct Person { std::string id; std::string name; };
struct OrderHash {
  std::size_t operator()(const Order& o, const Person* p, const Receipt& r) const {
    std::size_t seed = 0;
    boost::hash_combine(seed, o.id);
    boost::hash_combine(seed, p->id);  // refused
    boost::hash_combine(seed, r.id);
    return seed;
  }
};
namespace bu = boost::unordered;
bu::unordered_flat_map<std::string, int> by_a_namespace_alias;  // refused
using boost::unordered_flat_map;
unordered_flat_map<std::string, int> by_a_using_declaration;  // refused
unordered_flat_map<int, int> numbers_by_a_using_declaration;
using namespace tsl;
robin_set<std::string> by_a_using_directive;  // refused
using namespace boost;
std::size_t after_a_directive(const std::string& s) {
  std::size_t seed = 0;
  hash_combine(seed, s);  // refused
  return seed;
}
namespace api { using docs::Id; }
namespace codes { using Id = int; std::unordered_set<Id> by_an_alias_nearer_than_a_using; }
namespace serials { using Serial = std::int64_t; std::unordered_set<Serial> by_its_own_alias; }
namespace words { using Count = std::string; std::unordered_set<Count> by_its_own_text; }  // refused
struct Ticket {
  std::size_t hash() const {
    std::size_t seed = 0;
    boost::hash_combine(seed, this->id);
    boost::hash_combine(seed, this->text);  // refused
    return seed;
  }
  std::int64_t id;
  std::string text;
};
namespace docs { inline namespace v1 { using Version = std::string; } }
std::unordered_set<docs::Version> by_an_alias_of_an_inline_namespace;  // refused
namespace detail { using Handle = std::string; }
namespace docs { using detail::Handle; }
std::unordered_set<docs::Handle> by_an_alias_a_using_declaration_exports;  // refused
namespace inner { using Tag = std::u16string; }
namespace docs { using namespace inner; }
std::unordered_set<docs::Tag> by_an_alias_a_using_directive_exports;  // refused
namespace app { namespace d = detail; }
std::unordered_set<app::d::Handle> by_a_namespace_alias_in_a_namespace;  // refused
struct RowBase { using Label = std::string; };
struct Row : RowBase {};
std::unordered_set<Row::Label> by_an_alias_of_a_base_class;  // refused
]=])
# Using-declarations of a header, of names the file declares its own alias of.
file(WRITE "${WORK_DIR}/exports.hpp" [=[
namespace labels { using Serial = std::string; }
namespace nums { using Count = int; }
namespace api { using labels::Serial; using nums::Count; }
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
# A struct of numbers with a hash of its own, named like another header's alias of text.
file(WRITE "${WORK_DIR}/ids.hpp" [=[
namespace docs { using Key = std::string; }
]=])
file(WRITE "${WORK_DIR}/cells.hpp" [=[
namespace sheet {
struct Key {
  int row;
  int column;
  bool operator==(const Key&) const = default;
};
}  // namespace sheet
template <>
struct std::hash<sheet::Key> {
  std::size_t operator()(const sheet::Key& k) const { return k.row * 31 + k.column; }
};
]=])
include("${CMAKE_CURRENT_LIST_DIR}/../support/refused_lines.cmake")
expect_refused_lines("${KORVEL_SOURCE_DIR}/scripts/check-text-hash.py")
