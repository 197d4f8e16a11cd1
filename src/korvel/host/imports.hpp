// The process-wide import system: named modules, class paths and entry points.
//
// A module is a dotted name plus a body that runs once, on first import. Translation units
// register their modules at static initialisation with `KORVEL_MODULE`; a shared library loaded
// with `load_library` registers its own the same way. Importing "a.b.c" first imports "a" and
// "a.b"; a name that is only the prefix of registered modules is a package without a body.
//
// Classes are registered under their module with a factory, and class paths ("pkg.mod.Class" or
// "pkg.mod:Class") resolve to them after importing the module. The factory is a `std::any` whose
// callable type is chosen by the subsystem that builds such classes (say
// `std::function<std::shared_ptr<MemoryBackend>(const BackendArgs&)>`); a caller asks for that
// type with `ClassInfo::factory_as<F>()` and treats a mismatch as "not a class of that kind".
// Entry points are (group, name, class path) triples listed by group in registration order.
//
//   KORVEL_MODULE("acme.backends.disk") {
//     register_class("acme.backends.disk", "DiskBackend", type_ref<DiskBackend>(),
//                    BackendFactory([](const BackendArgs& args) {
//                      return std::make_shared<DiskBackend>(args);
//                    }));
//   }
//   KORVEL_ON_LOAD { register_entry_point("korvel.plugins", "disk", "acme.backends.disk:Plugin"); }
//
//   import_module("acme.backends.disk");                       // runs the body once
//   ClassInfo info = resolve_class("acme.backends.disk:DiskBackend");
//   if (const auto* make = info.factory_as<BackendFactory>()) backend = (*make)(args);
//   load_library("/opt/acme/libacme_plugin.so");               // ImportError when it fails
//
// Every operation is thread-safe. Registration never throws (it runs during static
// initialisation); a name registered twice keeps its first registration and is refused with an
// ImportError when it is imported or resolved, and by `load_library` when the library brought it.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/type_ref.hpp"

namespace korvel::host {

// The code a module runs on its first import.
using ModuleBody = std::function<void()>;

// Registers module `name` (dotted) with `body`. A second registration of the same name is kept
// out and makes the name refuse imports (see above).
void register_module(std::string name, ModuleBody body);

// Imports module `name`: imports its parent packages, then runs its body unless it already ran.
// Raises ImportError "No module named 'x'" for a name that is neither registered nor a package.
// A body that raises leaves the module unimported (the next import runs it again) and its error
// propagates unchanged. A module imported again while its body runs (a cycle) returns at once.
// Bodies run without the registry's lock held: an import of a module whose body another thread
// is running waits for that body alone, unless that thread waits in turn for a module this one
// is importing, or for its turn to load a library while this one's `load_library` runs a
// library's initialiser (then it returns at once, as a cycle does), and runs the body itself when
// it raised there.
void import_module(std::string_view name);

// True when registered modules lie below `name` (some registered name starts with `name` + ".").
bool is_package(std::string_view name);

// One name found by a package walk.
struct ModuleEntry {
  std::string name;  // full dotted name
  bool is_package;

  bool operator==(const ModuleEntry&) const = default;
};

// Every module and package whose dotted name starts with `prefix` (e.g. "korvel.memory."), in
// sorted order (so each package comes right before what lies below it). Nothing is imported.
std::vector<ModuleEntry> walk_packages(std::string_view prefix);

// A class registered under its module.
struct ClassInfo {
  std::string module;  // dotted module name
  std::string name;    // class name within the module
  TypeRef type;
  std::any factory;  // the callable that builds it; its type is the consuming subsystem's choice

  // The factory as `F`, or null when it is of another type.
  template <class F>
  const F* factory_as() const {
    return std::any_cast<F>(&factory);
  }
};

// Registers class `name` of module `module`.
void register_class(std::string module, std::string name, TypeRef type, std::any factory);

// Resolves "pkg.mod.Class" or "pkg.mod:Class": imports the module, then finds the class.
// Raises ImportError when the text is no class path or the module cannot be imported, and
// AttributeError "module 'pkg.mod' has no attribute 'Class'" when the module has no such class.
ClassInfo resolve_class(std::string_view class_path);

// A named reference to a class, published under a group (e.g. "korvel.plugins").
struct EntryPoint {
  std::string group;
  std::string name;
  std::string value;  // a class path, conventionally "pkg.mod:Class"

  // resolve_class(value).
  ClassInfo load() const;
  bool operator==(const EntryPoint&) const = default;
};

// Publishes an entry point. Two entry points of one group may share a name; both are listed.
void register_entry_point(std::string group, std::string name, std::string value);

// The entry points of `group` in registration order.
std::vector<EntryPoint> entry_points(std::string_view group);

// Loads the shared library at `path` (dlopen), which registers its modules, classes and entry
// points as it loads; it stays loaded for the life of the process. Loading the same library again
// does nothing. Loads on different threads take turns (a load from a library's initialiser goes
// on within its loader's turn). Raises ImportError with the loader's message when it cannot be
// loaded, ImportError naming the library and the error when an initialiser of the library throws
// past the loader (the loader's lock that the exception left taken is given back first; where it
// cannot be, the process ends at once with that message on standard error, as a program ends
// whose static initialiser throws; a later load of that library raises the same ImportError), and
// ImportError naming them when it registered names that were already taken (its other
// registrations stay).
void load_library(const std::string& path);

namespace internal {
// Runs `action` at static initialisation (the objects behind KORVEL_MODULE and KORVEL_ON_LOAD).
struct StaticRegistration {
  explicit StaticRegistration(void (*action)()) { action(); }
};
}  // namespace internal

}  // namespace korvel::host

#define KORVEL_IMPORTS_CONCAT_(a, b) a##b
#define KORVEL_IMPORTS_CONCAT(a, b) KORVEL_IMPORTS_CONCAT_(a, b)

// Registers module `name` with the braced body that follows: KORVEL_MODULE("pkg.mod") { ... }.
// The body runs on first import. Use it in a .cpp file (in a header every includer would register
// the module again), any number of times per file. The registration runs when the binary loads:
// korvel's own packages are object libraries linked whole into the shared library, so none is
// dropped; a host that puts registrations in a static archive of its own must link it whole
// (-Wl,--whole-archive), as the linker leaves out archive members nothing refers to.
#define KORVEL_MODULE(name) \
  KORVEL_MODULE_WITH_ID(name, KORVEL_IMPORTS_CONCAT(korvel_module_, __COUNTER__))
#define KORVEL_MODULE_WITH_ID(name, id)                                                        \
  static void KORVEL_IMPORTS_CONCAT(id, _body)();                                              \
  static const ::korvel::host::internal::StaticRegistration KORVEL_IMPORTS_CONCAT(id, _entry){ \
      [] { ::korvel::host::register_module(name, &KORVEL_IMPORTS_CONCAT(id, _body)); }};       \
  static void KORVEL_IMPORTS_CONCAT(id, _body)()

// Runs the braced block that follows when the program or library loads, for registrations that
// must exist before any import (entry points, classes of always-present modules). The block must
// not throw.
#define KORVEL_ON_LOAD KORVEL_ON_LOAD_WITH_ID(KORVEL_IMPORTS_CONCAT(korvel_on_load_, __COUNTER__))
#define KORVEL_ON_LOAD_WITH_ID(id)                                                                \
  static void id();                                                                               \
  static const ::korvel::host::internal::StaticRegistration KORVEL_IMPORTS_CONCAT(id, _run){&id}; \
  static void id()

namespace korvel {
using host::import_module;
using host::resolve_class;
}  // namespace korvel
