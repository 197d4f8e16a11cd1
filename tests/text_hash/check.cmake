# Runs scripts/check-text-hash.py over declarations of every shape it must tell apart: hash
# containers with a text key and the default hash, and `std::hash` of text (refused), and
# containers given the keyed hash or keyed by numbers, and text that only looks like code in
# comments and literals (accepted). Passes when the script names exactly the refused lines and
# fails.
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
]=])
include("${CMAKE_CURRENT_LIST_DIR}/../support/refused_lines.cmake")
expect_refused_lines("${KORVEL_SOURCE_DIR}/scripts/check-text-hash.py")
