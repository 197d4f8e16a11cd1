#include "korvel/host/imports.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/fork_generation.hpp"
#include "korvel/host/internal/loader_recovery.hpp"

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
  // Notified whenever a body ends or a load's turn is given back, so that the threads waiting
  // for them go on, and whenever a thread starts to wait, so that the others look again whether
  // they wait in a circle.
  std::condition_variable changed;
  // The module each thread waits for while another thread runs its body.
  std::map<std::thread::id, const ModuleRecord*> waiting;
  // The thread whose `load_library` is inside the loader's open, and how many of its loads are
  // (a library's initialiser may load another). Loads take turns, so that an import from a
  // library's initialiser can tell a thread that waits for the loader, which waits for this
  // turn, from one whose open has ended, which will go on.
  std::thread::id loading;
  std::size_t loads = 0;
  // The threads waiting for their turn to load.
  std::set<std::thread::id> waiting_to_load;
  std::map<std::string, ModuleRecord, std::less<>> modules;
  std::map<std::string, ClassInfo, std::less<>> classes;  // by "module:Class"
  std::vector<EntryPoint> entry_points;
  // Names registered twice outside `load_library`: refused on use, as neither registration can
  // be trusted to be the intended one.
  std::set<std::string, std::less<>> refused;
  // Libraries whose initialisation threw, by the loader's handle, with what it raised: the loader
  // keeps such a library, half-initialised, and would hand it to a later load as a loaded one.
  std::map<void*, std::string> failed_libraries;
};

Registry& registry();

// The child of a fork runs only the thread that forked, and no load's turn from before the fork
// goes on there: another thread's load ends with that thread, and the forking thread's own (an
// initialiser that forked) may never end there, as a helper serving from the library's code stays
// in the initialiser. So the child starts with no turn taken and no thread waiting, and a turn
// taken before the fork gives nothing back when it ends there. The registry is held across the
// fork, so that the child finds it whole.
void hold_registry_for_fork() { registry().mutex.lock(); }
void release_registry_after_fork() { registry().mutex.unlock(); }
void release_registry_in_child() {
  Registry& reg = registry();
  reg.loading = std::thread::id();
  reg.loads = 0;
  reg.waiting_to_load.clear();
  reg.mutex.unlock();
}

Registry& registry() {
  static auto* instance = [] {
    auto* reg = new Registry;  // never destroyed: libraries register until exit
    ::pthread_atfork(&hold_registry_for_fork, &release_registry_after_fork,
                     &release_registry_in_child);
    return reg;
  }();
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
// module this thread is importing, or for its turn to load while this thread runs a library's
// initialiser (of its own load, or of an open that is not ours and so holds the loader the
// turn's holder waits for). Such an import returns at once, as a cycle does.
bool closes_a_circle(const Registry& reg, const ModuleRecord& record) {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id importer = record.importer;
  for (std::size_t step = 0; step <= reg.waiting.size(); ++step) {
    if (importer == self) return true;
    const auto waits = reg.waiting.find(importer);
    if (waits == reg.waiting.end() || waits->second->state != ImportState::importing) {
      if (!reg.waiting_to_load.contains(importer)) return false;
      return reg.loading == self || !internal::loader_locks_held().empty();
    }
    importer = waits->second->importer;
  }
  return false;
}

// This thread's turn to open libraries, from before the loader's open until after it returned:
// waited for while another thread's load has it, taken again freely by a load nested in it. A
// load from an initialiser of an open that is not ours (the host's own dlopen) already holds the
// loader, which the turn's holder then waits for: it goes on without the turn.
class LoadTurn {
 public:
  LoadTurn() {
    auto& reg = registry();
    std::unique_lock lock(reg.mutex);
    const std::thread::id self = std::this_thread::get_id();
    if (reg.loading != self && reg.loading != std::thread::id()) {
      if (!internal::loader_locks_held().empty()) return;
      reg.waiting_to_load.insert(self);
      reg.changed.notify_all();
      reg.changed.wait(lock, [&] { return reg.loading == std::thread::id(); });
      reg.waiting_to_load.erase(self);
    }
    reg.loading = self;
    ++reg.loads;
    taken_ = true;
    made_in_ = fork_generation();
  }
  LoadTurn(const LoadTurn&) = delete;
  LoadTurn& operator=(const LoadTurn&) = delete;
  ~LoadTurn() {
    if (!taken_) return;
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex);
    if (fork_generation() != made_in_) return;  // taken before a fork, in its child
    if (--reg.loads == 0) {
      reg.loading = std::thread::id();
      reg.changed.notify_all();
    }
  }

 private:
  bool taken_ = false;
  std::uint64_t made_in_ = 0;  // `fork_generation()` when taken
};

// After an initialiser's exception crossed the loader's open, frees the lock the loader kept (a
// loader that cannot be put back in order would stop every other thread that needs it, so the
// process then ends at once, as a program ends whose static initialiser throws), remembers the
// library as failed, so that loading it again raises the same error, and raises it.
[[noreturn]] void fail_initialisation(const std::vector<internal::HeldLoaderLock>& held_before,
                                      const std::string& path, const std::string& cause) {
  if (!internal::release_loader_locks_left_since(held_before)) {
    std::fprintf(stderr,
                 "korvel: cannot load library '%s': %s; the dynamic loader cannot be released, so "
                 "the process ends\n",
                 path.c_str(), cause.c_str());
    std::abort();
  }
  if (void* kept = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex);
    reg.failed_libraries.try_emplace(kept, cause);
  }
  throw ImportError(fmt::format("cannot load library '{}': {}", path, cause));
}

void refuse_if_failed(void* handle, const std::string& path) {
  auto& reg = registry();
  const std::lock_guard lock(reg.mutex);
  const auto failed = reg.failed_libraries.find(handle);
  if (failed != reg.failed_libraries.end()) {
    throw ImportError(fmt::format("cannot load library '{}': {}", path, failed->second));
  }
}

// Runs the body of one registered module unless it ran, without holding the registry's mutex;
// packages without a registration have no body. A body another thread is running is waited for,
// and run here when it raised there.
void run_body(Registry& reg, std::unique_lock<std::mutex>& lock, std::string_view name) {
  auto it = reg.modules.find(name);
  if (it == reg.modules.end()) return;
  ModuleRecord& record = it->second;  // map nodes stay put: modules are never removed
  const std::thread::id self = std::this_thread::get_id();
  if (record.state == ImportState::importing) {
    // Counted among the waiters from the first look on, so that a thread that starts to wait on
    // this one later finds the circle; the others look again once, when this one starts.
    reg.waiting.insert_or_assign(self, &record);
    reg.changed.notify_all();
    const bool circle = [&] {
      while (record.state == ImportState::importing) {
        if (closes_a_circle(reg, record)) return true;
        reg.changed.wait(lock);
      }
      return false;
    }();
    reg.waiting.erase(self);
    if (circle) return;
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
      reg.changed.notify_all();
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
    const LoadTurn turn;
    const std::vector<internal::HeldLoaderLock> held_before = internal::loader_locks_held();
    // Never closed: the library's registrations point into its code.
    try {
      handle = open_library(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    } catch (const std::exception& error) {
      fail_initialisation(
          held_before, path,
          fmt::format("its initialisation raised {}: {}", class_name_of(error), error.what()));
    } catch (...) {
      fail_initialisation(held_before, path,
                          "its initialisation raised an exception of a foreign type");
    }
  }
  if (!handle) {
    const char* reason = dlerror();
    throw ImportError(
        fmt::format("cannot load library '{}': {}", path, reason ? reason : "unknown error"));
  }
  refuse_if_failed(handle, path);
  if (!clashes.empty()) {
    throw ImportError(fmt::format("library '{}' registers names that are already taken: {}", path,
                                  fmt::join(clashes, ", ")));
  }
}

}  // namespace korvel::host
