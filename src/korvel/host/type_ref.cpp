#include "korvel/host/type_ref.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace korvel::host {

namespace {

std::string demangled_bare_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Drop template arguments, then every enclosing namespace, class or function.
  if (auto angle = name.find('<'); angle != std::string::npos) name.resize(angle);
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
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
