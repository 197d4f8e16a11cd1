#include "korvel/host/type_ref.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace korvel::host {

namespace {

// The last component of a qualified C++ name without its template arguments:
// "ns::Outer<int>::Nested" gives "Nested", "f(std::string)::Local" gives "Local",
// "Box<std::pair<int, int>>" gives "Box". Separators inside brackets (template arguments,
// parameter lists, "(anonymous namespace)", "{lambda()#1}") are not component boundaries.
std::string bare_name(std::string_view name) {
  int depth = 0;
  std::size_t component = 0;
  std::size_t arguments = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '<' || c == '(' || c == '[' || c == '{') {
      if (depth == 0 && c == '<' && arguments == std::string_view::npos) arguments = i;
      ++depth;
    } else if (c == '>' || c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      component = i + 2;
      arguments = std::string_view::npos;
      ++i;
    }
  }
  const std::size_t end = arguments == std::string_view::npos ? name.size() : arguments;
  return std::string(name.substr(component, end - component));
}

std::string demangled_bare_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return bare_name(status == 0 && demangled ? demangled.get() : type.name());
}

// One name per type for the life of the process; node-based, so interned names never move.
struct NameTable {
  std::mutex mutex;
  std::unordered_map<std::type_index, std::string> names;
};

NameTable& name_table() {
  static auto* table = new NameTable;  // never destroyed: refs may be used during exit
  return *table;
}

}  // namespace

namespace internal {

TypeRef intern_type(const std::type_info& type) {
  auto& table = name_table();
  std::lock_guard lock(table.mutex);
  auto [it, inserted] = table.names.try_emplace(std::type_index(type));
  if (inserted) it->second = demangled_bare_name(type);
  return TypeRef(&type, &it->second);
}

}  // namespace internal

bool register_type_name(const std::type_info& type, std::string name) {
  auto& table = name_table();
  std::lock_guard lock(table.mutex);
  auto [it, inserted] = table.names.try_emplace(std::type_index(type), name);
  return inserted || it->second == name;
}

}  // namespace korvel::host
