#include "korvel/host/imports.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <pthread.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/loader_recovery.hpp"

namespace korvel::host {

namespace {

// Made once per module and never freed; both copies of the names point at it. Its fields change
// one step at a time, so a child forked meanwhile finds each whole.
struct ModuleRecord {
  explicit ModuleRecord(ModuleBody module_body) : body(std::move(module_body)) {}
  const ModuleBody body;
  std::atomic<bool> imported{false};
  // How many times its body began.
  std::atomic<std::uint64_t> runs{0};
};

// One run of a module's body: what the names it registered are known by.
struct BodyRun {
  const ModuleRecord* record = nullptr;
  std::uint64_t run = 0;
};

// Every body this thread runs (a body may import another module), innermost first: each run links
// the one it runs inside. Trivially destructible, as is `running_here`: a thread's first
// thread_local with a destructor takes the dynamic loader's lock, which another thread's load may
// hold while it waits for the registry.
struct BodyFrame {
  const ModuleRecord* record;
  const BodyFrame* outer;
};
thread_local const BodyFrame* bodies_here = nullptr;

// The body whose run this thread is in, if any.
thread_local BodyRun running_here;

// How the threads of one process wait for each other: which thread runs which module's body,
// who waits for what, whose turn it is to load. Guarded by the registry's mutex. A forked child
// runs only the thread that forked, so it starts with one of its own (`Registry::renew`).
struct Coordination {
  // Notified whenever a body ends or a load's turn is given back, so that the threads waiting
  // for them go on, and whenever a thread starts to wait, so that the others look again whether
  // they wait in a circle.
  std::condition_variable changed;
  // The thread running each body that is being imported.
  std::map<const ModuleRecord*, std::thread::id> importers;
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
  // In a forked child, the parent's, kept as it was.
  const Coordination* forked_from = nullptr;

  // The importer of `record`, or no thread when its body is not running.
  std::thread::id importer_of(const ModuleRecord& record) const {
    const auto importer = importers.find(&record);
    return importer == importers.end() ? std::thread::id() : importer->second;
  }
};

// The names registered, and what became of the libraries that registered them.
struct Names {
  std::map<std::string, ModuleRecord*, std::less<>> modules;
  // By "module:Class". A change makes each copy of the names its own of a class it registers; a
  // copy made again from the other points at the other's, so that making it runs none of the
  // host's code (a factory's copy may wait for a lock a thread not in this process held, or
  // raise). Freed once no copy points at it.
  std::map<std::string, const ClassInfo*, std::less<>> classes;
  std::vector<EntryPoint> entry_points;
  // Which body's run registered each name it registered ("module:…", "class:…", "entry:…"). A
  // body that runs again (it raised, or another thread was running it when this process was
  // forked) registers its own names again: those are not taken twice.
  std::map<std::string, BodyRun, std::less<>> registered_by;
  // Names registered twice outside `load_library`: refused on use, as neither registration can
  // be trusted to be the intended one.
  std::set<std::string, std::less<>> refused;
  // Libraries whose initialisation threw, by the loader's handle, with what it raised: the loader
  // keeps such a library, half-initialised, and would hand it to a later load as a loaded one.
  std::map<void*, std::string> failed_libraries;
};

// A forked child runs only the thread that forked, and finds the registry as the fork found it:
// perhaps in the middle of another thread's change, with the mutex held by a thread that is not
// there. Nothing of the registry is held across a fork (a host's own at-fork handler, run before
// or after the library's, may import, register or wait for a thread that does). Instead the names
// are kept in two copies, changed one after the other, so one of them is whole at every moment;
// and the first use in a new process (the library's at-fork handler in the child, or a host's
// own handler that ran before it) renews the mutex and the coordination. The names stay shared
// with the parent, page by page, until the child changes them: a copy the fork found in the
// middle of a change is dropped unread, and made again from the whole one at the child's first
// change. What the torn copy, the parent's mutex and coordination held is left as it was, never
// freed: destroying it could wait for threads that are not there.
class Registry {
 public:
  Registry() : made_in_(::getpid()), renewing_(made_in_.load()) {}

  // Renews the registry when this process is not the one it was made in (or last renewed in).
  void renew_if_forked() {
    const pid_t self = ::getpid();
    if (made_in_.load(std::memory_order_acquire) == self) return;
    pid_t seen = renewing_.load();
    if (seen != self && renewing_.compare_exchange_strong(seen, self)) {
      renew();
      made_in_.store(self, std::memory_order_release);
      return;
    }
    // A thread the child made renews it meanwhile.
    while (made_in_.load(std::memory_order_acquire) != self) std::this_thread::yield();
  }

  // Never held while a module body runs: a body may load a library, whose registrations (run
  // under the dynamic loader's lock) take it on the loading thread.
  std::mutex& mutex() const noexcept { return *mutex_.load(std::memory_order_acquire); }
  // Replaced only in a forked child, where no thread waited on the parent's, and never destroyed:
  // a thread may hold on to it across a wait.
  Coordination& coordination() const noexcept {
    return *coordination_.load(std::memory_order_acquire);
  }
  const Names& names() const noexcept {
    return copies_[whole_.load(std::memory_order_acquire) & kWholeCopy];
  }

  // Applies `change` to each copy of the names in turn, under the mutex; answers what it answered
  // on the first. The same change on the same names does the same: it must hold no effect but
  // on the copy it is handed.
  template <class Change>
  auto change(Change change) {
    mend_other_copy();
    const int whole = whole_.load(std::memory_order_relaxed);
    const int spare = 1 - whole;
    whole_.store(whole | kOtherChanging, std::memory_order_release);
    auto answer = change(copies_[spare]);
    whole_.store(spare | kOtherChanging, std::memory_order_release);
    change(copies_[whole]);
    whole_.store(spare, std::memory_order_release);
    return answer;
  }

 private:
  // Which copy is whole, and whether the other is in the middle of a change or was left by one
  // that did not end (it raised, or this process was forked meanwhile).
  static constexpr int kWholeCopy = 1;
  static constexpr int kOtherChanging = 2;

  // Makes the other copy again from the whole one when a change left it behind. Under the mutex.
  void mend_other_copy() {
    const int state = whole_.load(std::memory_order_relaxed);
    if ((state & kOtherChanging) == 0) return;
    const int whole = state & kWholeCopy;
    Names& other = copies_[1 - whole];
    const Names& kept = copies_[whole];
    for (const auto& [key, info] : other.classes) {
      const auto same = kept.classes.find(key);
      if (same == kept.classes.end() || same->second != info) delete info;  // the other's own
    }
    other = kept;
    whole_.store(whole, std::memory_order_release);
  }

  void renew() {
    const std::thread::id self = std::this_thread::get_id();
    auto* own = new Coordination{.forked_from = &coordination()};
    for (const BodyFrame* frame = bodies_here; frame != nullptr; frame = frame->outer) {
      own->importers.emplace(frame->record, self);
    }
    coordination_.store(own, std::memory_order_release);
    mutex_.store(new std::mutex, std::memory_order_release);
    const int state = whole_.load(std::memory_order_acquire);
    if ((state & kOtherChanging) != 0) new (&copies_[1 - (state & kWholeCopy)]) Names();
  }

  std::atomic<std::mutex*> mutex_{new std::mutex};
  std::atomic<Coordination*> coordination_{new Coordination};
  Names copies_[2];
  std::atomic<int> whole_{0};
  // The process the mutex and the coordination belong to, and the one renewing them.
  std::atomic<pid_t> made_in_;
  std::atomic<pid_t> renewing_;
};

// The child of a fork runs only the thread that forked: the forking thread goes on with the
// bodies it runs; its load's turn is not kept: an initialiser that forked may never end in the
// child, as a helper serving from the library's code stays in it, and a turn taken before the
// fork gives nothing back when it ends there. A body another thread ran is not imported in the
// child, and the next import there runs it, as after a body that raised.
Registry& registry() {
  static auto* instance = [] {
    auto* reg = new Registry;  // never destroyed: libraries register until exit
    // Renews in the child before its own code goes on; no lock is taken around the fork.
    ::pthread_atfork(nullptr, nullptr, [] { registry(); });
    return reg;
  }();
  instance->renew_if_forked();
  return *instance;
}

// Made as the library loads, while one thread runs: a fork landing while another thread makes the
// registry for the first time would leave the child waiting for good on a making no thread of its
// own finishes.
[[maybe_unused]] const Registry& registry_made_at_load = registry();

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

void note_clash(Registry& reg, std::string_view kind, const std::string& key) {
  if (library_clashes) {
    library_clashes->push_back(describe(kind, key));
  } else {
    reg.change([&](Names& names) { return names.refused.insert(key).second; });
  }
}

std::string class_key(std::string_view module, std::string_view name) {
  return fmt::format("{}:{}", module, name);
}

// Notes that the body this thread runs registers `name`. Answers whether an earlier run of the
// same body registered it already, when the registration is to be taken again as it stands.
bool registered_by_earlier_run(Names& names, const std::string& name) {
  if (running_here.record == nullptr) return false;
  const auto [by, noted] = names.registered_by.try_emplace(name, running_here);
  if (noted) return false;
  const bool earlier =
      by->second.record == running_here.record && by->second.run < running_here.run;
  if (earlier) by->second = running_here;
  return earlier;
}

bool has_children(const Names& names, std::string_view name) {
  std::string prefix = fmt::format("{}.", name);
  auto it = names.modules.lower_bound(prefix);
  return it != names.modules.end() && it->first.starts_with(prefix);
}

void refuse_if_clashed(const Registry& reg, std::string_view kind, std::string_view key) {
  if (reg.names().refused.contains(key)) {
    throw ImportError(fmt::format("{} is registered more than once", describe(kind, key)));
  }
}

// Whether waiting for `record`, which is being imported, would never end: its importer is this
// thread (a body importing its own module again), or waits, through other importers, for a
// module this thread is importing, or for its turn to load while this thread runs a library's
// initialiser (of its own load, or of an open that is not ours and so holds the loader the
// turn's holder waits for). Such an import returns at once, as a cycle does.
bool closes_a_circle(const Coordination& threads, const ModuleRecord& record) {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id importer = threads.importer_of(record);
  for (std::size_t step = 0; step <= threads.waiting.size(); ++step) {
    if (importer == self) return true;
    const auto waits = threads.waiting.find(importer);
    if (waits == threads.waiting.end() || !threads.importers.contains(waits->second)) {
      if (!threads.waiting_to_load.contains(importer)) return false;
      return threads.loading == self || !internal::loader_locks_held().empty();
    }
    importer = threads.importer_of(*waits->second);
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
    std::unique_lock lock(reg.mutex());
    Coordination& threads = reg.coordination();
    const std::thread::id self = std::this_thread::get_id();
    if (threads.loading != self && threads.loading != std::thread::id()) {
      if (!internal::loader_locks_held().empty()) return;
      threads.waiting_to_load.insert(self);
      threads.changed.notify_all();
      threads.changed.wait(lock, [&] { return threads.loading == std::thread::id(); });
      threads.waiting_to_load.erase(self);
    }
    threads.loading = self;
    ++threads.loads;
    taken_in_ = &threads;
  }
  LoadTurn(const LoadTurn&) = delete;
  LoadTurn& operator=(const LoadTurn&) = delete;
  ~LoadTurn() {
    if (taken_in_ == nullptr) return;
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex());
    if (&reg.coordination() != taken_in_) return;  // taken before a fork, in its child
    if (--taken_in_->loads == 0) {
      taken_in_->loading = std::thread::id();
      taken_in_->changed.notify_all();
    }
  }

 private:
  Coordination* taken_in_ = nullptr;  // where the turn was taken, once taken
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
    const std::lock_guard lock(reg.mutex());
    reg.change(
        [&](Names& names) { return names.failed_libraries.try_emplace(kept, cause).second; });
  }
  throw ImportError(fmt::format("cannot load library '{}': {}", path, cause));
}

void refuse_if_failed(void* handle, const std::string& path) {
  auto& reg = registry();
  const std::lock_guard lock(reg.mutex());
  const auto failed = reg.names().failed_libraries.find(handle);
  if (failed != reg.names().failed_libraries.end()) {
    throw ImportError(fmt::format("cannot load library '{}': {}", path, failed->second));
  }
}

// Runs the body of one registered module unless it ran, without holding the registry's mutex;
// packages without a registration have no body. A body another thread is running is waited for,
// and run here when it raised there.
void run_body(Registry& reg, std::unique_lock<std::mutex>& lock, std::string_view name) {
  const auto it = reg.names().modules.find(name);
  if (it == reg.names().modules.end()) return;
  ModuleRecord& record = *it->second;
  const std::thread::id self = std::this_thread::get_id();
  if (reg.coordination().importers.contains(&record)) {
    Coordination& threads = reg.coordination();
    // Counted among the waiters from the first look on, so that a thread that starts to wait on
    // this one later finds the circle; the others look again once, when this one starts.
    threads.waiting.insert_or_assign(self, &record);
    threads.changed.notify_all();
    const bool circle = [&] {
      while (threads.importers.contains(&record)) {
        if (closes_a_circle(threads, record)) return true;
        threads.changed.wait(lock);
      }
      return false;
    }();
    threads.waiting.erase(self);
    if (circle) return;
  }
  if (record.imported) return;
  reg.coordination().importers.emplace(&record, self);
  const BodyFrame frame{&record, bodies_here};
  bodies_here = &frame;
  const BodyRun run{&record, ++record.runs};
  // However the body ends, the mutex is taken back, the module marked and its waiters woken: in
  // the registry of the process the body ends in, which a body that forked ends in the child.
  struct BodyEnd {
    std::unique_lock<std::mutex>& lock;
    ModuleRecord& record;
    BodyRun outer = std::exchange(running_here, BodyRun{});
    bool finished = false;
    ~BodyEnd() {
      running_here = outer;
      bodies_here = bodies_here->outer;
      Registry& ended_in = registry();
      lock = std::unique_lock(ended_in.mutex());
      record.imported = finished;
      ended_in.coordination().importers.erase(&record);
      ended_in.coordination().changed.notify_all();
    }
  } end{lock, record};
  ModuleBody body = record.body;
  running_here = run;
  lock.unlock();
  if (body) body();
  end.finished = true;
}

}  // namespace

void register_module(std::string name, ModuleBody body) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex());
  auto* record = new ModuleRecord(std::move(body));
  const std::string noted = fmt::format("module:{}", name);
  enum class Taken { now, before_by_this_body, by_another };
  const Taken taken = reg.change([&](Names& names) {
    if (registered_by_earlier_run(names, noted)) return Taken::before_by_this_body;
    return names.modules.try_emplace(name, record).second ? Taken::now : Taken::by_another;
  });
  if (taken == Taken::now) return;
  delete record;
  if (taken == Taken::by_another) note_clash(reg, "module", name);
}

void import_module(std::string_view name) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex());
  refuse_if_clashed(reg, "module", name);
  if (!reg.names().modules.contains(name) && !has_children(reg.names(), name)) {
    throw ImportError(fmt::format("No module named '{}'", name));
  }
  for (auto dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    run_body(reg, lock, name.substr(0, dot));
  }
  run_body(reg, lock, name);
}

bool is_package(std::string_view name) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex());
  return has_children(reg.names(), name);
}

std::vector<ModuleEntry> walk_packages(std::string_view prefix) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex());
  const Names& registered = reg.names();
  // Every registered name below the prefix, plus the packages that lead to it from the prefix.
  std::set<std::string> names;
  for (auto it = registered.modules.lower_bound(prefix);
       it != registered.modules.end() && it->first.starts_with(prefix); ++it) {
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
  for (const auto& name : names) entries.push_back({name, has_children(registered, name)});
  return entries;
}

void register_class(std::string module, std::string name, TypeRef type, std::any factory) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex());
  const std::string key = class_key(module, name);
  const std::string noted = fmt::format("class:{}", key);
  const ClassInfo info{std::move(module), std::move(name), type, std::move(factory)};
  // What this run's registration replaces in each copy of the names: an earlier run's.
  std::array<const ClassInfo*, 2> replaced{};
  std::size_t copy = 0;
  const bool taken = reg.change([&](Names& names) {
    const bool again = registered_by_earlier_run(names, noted);
    if (!again && names.classes.contains(key)) return false;
    auto made = std::make_unique<const ClassInfo>(info);
    const auto [entry, inserted] = names.classes.try_emplace(key, made.get());
    if (!inserted) replaced.at(copy) = std::exchange(entry->second, made.get());
    made.release();
    ++copy;
    return true;
  });
  // Neither copy points at them now.
  if (replaced[1] != replaced[0]) delete replaced[1];
  delete replaced[0];
  if (!taken) note_clash(reg, "class", key);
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
  std::lock_guard lock(reg.mutex());
  std::string key = class_key(module, name);
  refuse_if_clashed(reg, "class", key);
  const auto it = reg.names().classes.find(key);
  if (it == reg.names().classes.end()) {
    throw AttributeError(fmt::format("module '{}' has no attribute '{}'", module, name));
  }
  return *it->second;
}

ClassInfo EntryPoint::load() const { return resolve_class(value); }

void register_entry_point(std::string group, std::string name, std::string value) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex());
  const std::string noted = fmt::format("entry:{}\n{}\n{}", group, name, value);
  const EntryPoint entry{std::move(group), std::move(name), std::move(value)};
  reg.change([&](Names& names) {
    if (registered_by_earlier_run(names, noted)) return false;
    names.entry_points.push_back(entry);
    return true;
  });
}

std::vector<EntryPoint> entry_points(std::string_view group) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex());
  std::vector<EntryPoint> found;
  for (const auto& entry : reg.names().entry_points) {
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
