#include "korvel/host/imports.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::host {

namespace {

enum class ImportState { unimported, importing, imported };

struct ModuleRecord {
  ModuleBody body;
  ImportState state = ImportState::unimported;
  std::thread::id importer;  // the thread running the body, while importing
};

struct Registry {
  // Never held while a module body runs: a body may load a library, whose registrations (run
  // under the dynamic loader's lock) take this mutex on the loading thread.
  std::mutex mutex;
  // Notified whenever a body ends, so that other importers of that module go on, and whenever a
  // thread enters the loader's open.
  std::condition_variable body_ended;
  // The module each thread waits for while another thread runs its body.
  std::map<std::thread::id, const ModuleRecord*> waiting;
  // The threads inside the loader's open (once per library being loaded): one of them runs a
  // library's initialisers holding the loader's lock, the others wait for that lock.
  std::multiset<std::thread::id> opening;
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

// The loader's open, called through a pointer the compiler cannot see through: the header
// declares it as never throwing, so a direct call would let an exception from a library's
// initialiser pass the handler below (or end the process).
void* (*volatile open_library)(const char*, int) = &dlopen;

// Points this thread's registrations at one library's list of clashes, until the scope ends
// however it ends (a library's initialiser may throw).
class LibraryClashScope {
 public:
  explicit LibraryClashScope(std::vector<std::string>* clashes)
      : outer_(std::exchange(library_clashes, clashes)) {}
  LibraryClashScope(const LibraryClashScope&) = delete;
  LibraryClashScope& operator=(const LibraryClashScope&) = delete;
  ~LibraryClashScope() { library_clashes = outer_; }

 private:
  std::vector<std::string>* outer_;
};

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

// Whether waiting for `record`, which is being imported, would never end: its importer is this
// thread (a body importing its own module again), or waits, through other importers, for a
// module this thread is importing, or for the loader's lock while this thread runs a library's
// initialiser. Such an import returns at once, as a cycle does.
bool closes_a_circle(const Registry& reg, const ModuleRecord& record) {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id importer = record.importer;
  for (std::size_t step = 0; step <= reg.waiting.size(); ++step) {
    if (importer == self) return true;
    const auto waits = reg.waiting.find(importer);
    if (waits == reg.waiting.end() || waits->second->state != ImportState::importing) {
      return reg.opening.contains(self) && reg.opening.contains(importer);
    }
    importer = waits->second->importer;
  }
  return false;
}

// Counts this thread among those inside the loader's open until the scope ends, and has the
// importers waiting meanwhile look again whether they wait in a circle.
class OpeningScope {
 public:
  OpeningScope() {
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex);
    entry_ = reg.opening.insert(std::this_thread::get_id());
    reg.body_ended.notify_all();
  }
  OpeningScope(const OpeningScope&) = delete;
  OpeningScope& operator=(const OpeningScope&) = delete;
  ~OpeningScope() {
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex);
    reg.opening.erase(entry_);
  }

 private:
  std::multiset<std::thread::id>::iterator entry_;
};

// Runs the body of one registered module unless it ran, without holding the registry's mutex;
// packages without a registration have no body. A body another thread is running is waited for,
// and run here when it raised there.
void run_body(Registry& reg, std::unique_lock<std::mutex>& lock, std::string_view name) {
  auto it = reg.modules.find(name);
  if (it == reg.modules.end()) return;
  ModuleRecord& record = it->second;  // map nodes stay put: modules are never removed
  const std::thread::id self = std::this_thread::get_id();
  while (record.state == ImportState::importing) {
    if (closes_a_circle(reg, record)) return;
    reg.waiting.insert_or_assign(self, &record);
    reg.body_ended.wait(lock);
    reg.waiting.erase(self);
  }
  if (record.state == ImportState::imported) return;
  record.state = ImportState::importing;
  record.importer = self;
  // However the body ends, the mutex is taken back, the module marked and its waiters woken.
  struct BodyEnd {
    Registry& reg;
    std::unique_lock<std::mutex>& lock;
    ModuleRecord& record;
    bool finished = false;
    ~BodyEnd() {
      lock.lock();
      record.state = finished ? ImportState::imported : ImportState::unimported;
      record.importer = std::thread::id();
      reg.body_ended.notify_all();
    }
  } end{reg, lock, record};
  ModuleBody body = record.body;
  lock.unlock();
  if (body) body();
  end.finished = true;
}

}  // namespace

void register_module(std::string name, ModuleBody body) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto [it, inserted] = reg.modules.try_emplace(name, ModuleRecord{.body = std::move(body)});
  if (!inserted) note_clash(reg, "module", std::move(name));
}

void import_module(std::string_view name) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  refuse_if_clashed(reg, "module", name);
  if (!reg.modules.contains(name) && !has_children(reg, name)) {
    throw ImportError(fmt::format("No module named '{}'", name));
  }
  for (auto dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    run_body(reg, lock, name.substr(0, dot));
  }
  run_body(reg, lock, name);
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
  import_module(module);
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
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
  void* handle = nullptr;
  {
    const LibraryClashScope scope(&clashes);
    const OpeningScope opening;
    // Never closed: the library's registrations point into its code.
    try {
      handle = open_library(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    } catch (const std::exception& error) {
      throw ImportError(fmt::format("cannot load library '{}': its initialisation raised {}: {}",
                                    path, class_name_of(error), error.what()));
    } catch (...) {
      throw ImportError(fmt::format(
          "cannot load library '{}': its initialisation raised an exception of a foreign type",
          path));
    }
  }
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
