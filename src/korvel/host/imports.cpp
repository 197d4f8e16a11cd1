#include "korvel/host/imports.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::host {

namespace {

enum class ImportState { unimported, importing, imported };

struct ModuleRecord {
  ModuleBody body;
  ImportState state = ImportState::unimported;
};

struct Registry {
  // Recursive: a module body imports other modules and registers classes while it runs.
  std::recursive_mutex mutex;
  std::map<std::string, ModuleRecord, std::less<>> modules;
  std::map<std::string, ClassInfo, std::less<>> classes;  // by "module:Class"
  std::vector<EntryPoint> entry_points;
  // Names registered twice outside `load_library`: refused on use, as neither registration can
  // be trusted to be the intended one.
  std::set<std::string, std::less<>> refused;
};

Registry& registry() {
  static auto* instance = new Registry;  // never destroyed: libraries register until exit
  return *instance;
}

// Set by `load_library` while the loader runs the library's registrations on this thread.
thread_local std::vector<std::string>* library_clashes = nullptr;

// How messages name a registered thing: "module 'a.b'", "class 'a.b:C'".
std::string describe(std::string_view kind, std::string_view key) {
  return fmt::format("{} '{}'", kind, key);
}

void note_clash(Registry& reg, std::string_view kind, std::string key) {
  if (library_clashes) {
    library_clashes->push_back(describe(kind, key));
  } else {
    reg.refused.insert(std::move(key));
  }
}

std::string class_key(std::string_view module, std::string_view name) {
  return fmt::format("{}:{}", module, name);
}

bool has_children(const Registry& reg, std::string_view name) {
  std::string prefix = fmt::format("{}.", name);
  auto it = reg.modules.lower_bound(prefix);
  return it != reg.modules.end() && it->first.starts_with(prefix);
}

void refuse_if_clashed(const Registry& reg, std::string_view kind, std::string_view key) {
  if (reg.refused.contains(key)) {
    throw ImportError(fmt::format("{} is registered more than once", describe(kind, key)));
  }
}

// Runs the body of one registered module unless it ran or is running; packages without a
// registration have no body.
void run_body(Registry& reg, std::string_view name) {
  auto it = reg.modules.find(name);
  if (it == reg.modules.end() || it->second.state != ImportState::unimported) return;
  ModuleRecord& record = it->second;
  record.state = ImportState::importing;
  try {
    ModuleBody body = record.body;
    if (body) body();
  } catch (...) {
    record.state = ImportState::unimported;
    throw;
  }
  record.state = ImportState::imported;
}

}  // namespace

void register_module(std::string name, ModuleBody body) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto [it, inserted] = reg.modules.try_emplace(name, ModuleRecord{std::move(body)});
  if (!inserted) note_clash(reg, "module", std::move(name));
}

void import_module(std::string_view name) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  refuse_if_clashed(reg, "module", name);
  if (!reg.modules.contains(name) && !has_children(reg, name)) {
    throw ImportError(fmt::format("No module named '{}'", name));
  }
  for (auto dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    run_body(reg, name.substr(0, dot));
  }
  run_body(reg, name);
}

bool is_package(std::string_view name) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  return has_children(reg, name);
}

std::vector<ModuleEntry> walk_packages(std::string_view prefix) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // Every registered name below the prefix, plus the packages that lead to it from the prefix.
  std::set<std::string> names;
  for (auto it = reg.modules.lower_bound(prefix);
       it != reg.modules.end() && it->first.starts_with(prefix); ++it) {
    const std::string& name = it->first;
    names.insert(name);
    for (auto dot = name.find('.', prefix.size()); dot != std::string::npos;
         dot = name.find('.', dot + 1)) {
      names.insert(name.substr(0, dot));
    }
  }
  // Identifier characters all sort after '.', so plain text order puts each package right
  // before the names below it.
  std::vector<ModuleEntry> entries;
  for (const auto& name : names) entries.push_back({name, has_children(reg, name)});
  return entries;
}

void register_class(std::string module, std::string name, TypeRef type, std::any factory) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::string key = class_key(module, name);
  if (reg.classes.contains(key)) {
    note_clash(reg, "class", std::move(key));
    return;
  }
  reg.classes.emplace(std::move(key),
                      ClassInfo{std::move(module), std::move(name), type, std::move(factory)});
}

ClassInfo resolve_class(std::string_view class_path) {
  auto split = class_path.find(':');
  if (split == std::string_view::npos) split = class_path.rfind('.');
  if (split == std::string_view::npos || split == 0 || split + 1 == class_path.size()) {
    throw ImportError(fmt::format(
        "'{}' is not a class path (expected 'package.module:Class' or 'package.module.Class')",
        class_path));
  }
  std::string_view module = class_path.substr(0, split);
  std::string_view name = class_path.substr(split + 1);
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  import_module(module);
  std::string key = class_key(module, name);
  refuse_if_clashed(reg, "class", key);
  auto it = reg.classes.find(key);
  if (it == reg.classes.end()) {
    throw AttributeError(fmt::format("module '{}' has no attribute '{}'", module, name));
  }
  return it->second;
}

ClassInfo EntryPoint::load() const { return resolve_class(value); }

void register_entry_point(std::string group, std::string name, std::string value) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.entry_points.push_back({std::move(group), std::move(name), std::move(value)});
}

std::vector<EntryPoint> entry_points(std::string_view group) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::vector<EntryPoint> found;
  for (const auto& entry : reg.entry_points) {
    if (entry.group == group) found.push_back(entry);
  }
  return found;
}

void load_library(const std::string& path) {
  std::vector<std::string> clashes;
  std::vector<std::string>* outer = std::exchange(library_clashes, &clashes);
  // Never closed: the library's registrations point into its code.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  library_clashes = outer;
  if (!handle) {
    const char* reason = dlerror();
    throw ImportError(
        fmt::format("cannot load library '{}': {}", path, reason ? reason : "unknown error"));
  }
  if (!clashes.empty()) {
    throw ImportError(fmt::format("library '{}' registers names that are already taken: {}", path,
                                  fmt::join(clashes, ", ")));
  }
}

}  // namespace korvel::host
