#include "korvel/host/imports.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "korvel/host/errors.hpp"
#include "support/ends_in_child.hpp"

namespace korvel::host {
namespace {

int once_runs = 0;
int flaky_runs = 0;
std::vector<std::string> import_order;

struct Widget {};
using WidgetFactory = std::function<int(int)>;

}  // namespace

KORVEL_MODULE("imports_test.once") { ++once_runs; }

KORVEL_MODULE("imports_test.flaky") {
  if (++flaky_runs == 1) throw std::runtime_error("first run fails");
}

KORVEL_MODULE("imports_test.tree") { import_order.push_back("imports_test.tree"); }
KORVEL_MODULE("imports_test.tree.leaf") { import_order.push_back("imports_test.tree.leaf"); }
KORVEL_MODULE("imports_test.tree.sub.deep") {
  import_order.push_back("imports_test.tree.sub.deep");
}
KORVEL_MODULE("imports_test.tree_sibling") {}

KORVEL_MODULE("imports_test.widgets") {
  register_class("imports_test.widgets", "Widget", type_ref<Widget>(),
                 WidgetFactory([](int size) { return size * 2; }));
}

KORVEL_MODULE("imports_test.twice") {}
KORVEL_MODULE("imports_test.twice") {}

KORVEL_MODULE("test_plugin.taken") {}

namespace {

TEST(Imports, BodyRunsOnceOnFirstImport) {
  EXPECT_EQ(once_runs, 0);
  import_module("imports_test.once");
  import_module("imports_test.once");
  EXPECT_EQ(once_runs, 1);
}

TEST(Imports, FailingBodyLeavesModuleUnimportedAndRunsAgain) {
  EXPECT_THROW(import_module("imports_test.flaky"), std::runtime_error);
  import_module("imports_test.flaky");
  import_module("imports_test.flaky");
  EXPECT_EQ(flaky_runs, 2);
}

TEST(Imports, UnknownNameIsImportError) {
  for (const char* name : {"imports_test.missing", "imports_test.tre", ""}) {
    SCOPED_TRACE(name);
    try {
      import_module(name);
      ADD_FAILURE() << "imported";
    } catch (const ImportError& e) {
      EXPECT_EQ(e.message(), fmt::format("No module named '{}'", name));
    }
  }
}

TEST(Imports, ImportRunsParentsFirstAndPackagesNeedNoBody) {
  import_module("imports_test.tree.sub.deep");
  EXPECT_EQ(import_order,
            (std::vector<std::string>{"imports_test.tree", "imports_test.tree.sub.deep"}));
  import_module("imports_test.tree.sub");  // a package nobody registered
  EXPECT_TRUE(is_package("imports_test.tree.sub"));
  EXPECT_TRUE(is_package("imports_test.tree"));
  EXPECT_FALSE(is_package("imports_test.tree.leaf"));
  EXPECT_FALSE(is_package("imports_test.tree_sibling"));
}

TEST(Imports, WalkListsEverythingBelowThePrefixSorted) {
  EXPECT_EQ(walk_packages("imports_test.tree."),
            (std::vector<ModuleEntry>{{"imports_test.tree.leaf", false},
                                      {"imports_test.tree.sub", true},
                                      {"imports_test.tree.sub.deep", false}}));
  auto all = walk_packages("imports_test.");
  std::vector<std::string> names;
  for (const auto& entry : all) names.push_back(entry.name);
  auto tree = std::find(names.begin(), names.end(), "imports_test.tree");
  ASSERT_NE(tree, names.end());
  EXPECT_EQ(*(tree + 1), "imports_test.tree.leaf");  // a package's contents follow it
  EXPECT_EQ(*(tree + 4), "imports_test.tree_sibling");
  EXPECT_TRUE(walk_packages("nothing_here.").empty());
}

TEST(Imports, ClassPathsResolveInBothForms) {
  for (const char* path : {"imports_test.widgets.Widget", "imports_test.widgets:Widget"}) {
    SCOPED_TRACE(path);
    ClassInfo info = resolve_class(path);
    EXPECT_EQ(info.module, "imports_test.widgets");
    EXPECT_EQ(info.name, "Widget");
    EXPECT_EQ(info.type, type_ref<Widget>());
    ASSERT_NE(info.factory_as<WidgetFactory>(), nullptr);
    EXPECT_EQ((*info.factory_as<WidgetFactory>())(21), 42);
    EXPECT_EQ(info.factory_as<std::function<int()>>(), nullptr);
  }
}

TEST(Imports, BadClassPathsRaise) {
  struct Case {
    const char* path;
    bool attribute_error;
    const char* message;
  };
  const Case cases[] = {
      {"imports_test.widgets:Gadget", true,
       "module 'imports_test.widgets' has no attribute 'Gadget'"},
      {"imports_test.nowhere.Widget", false, "No module named 'imports_test.nowhere'"},
      {"Widget", false,
       "'Widget' is not a class path (expected 'package.module:Class' or "
       "'package.module.Class')"},
      {"imports_test.widgets:", false,
       "'imports_test.widgets:' is not a class path (expected 'package.module:Class' or "
       "'package.module.Class')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      resolve_class(c.path);
      ADD_FAILURE() << "resolved";
    } catch (const AttributeError& e) {
      EXPECT_TRUE(c.attribute_error);
      EXPECT_EQ(e.message(), c.message);
    } catch (const ImportError& e) {
      EXPECT_FALSE(c.attribute_error);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(Imports, NameRegisteredTwiceIsRefused) {
  try {
    import_module("imports_test.twice");
    ADD_FAILURE() << "imported";
  } catch (const ImportError& e) {
    EXPECT_EQ(e.message(), "module 'imports_test.twice' is registered more than once");
  }
}

TEST(Imports, EntryPointsListInRegistrationOrder) {
  register_entry_point("imports_test.group", "b", "imports_test.widgets:Widget");
  register_entry_point("imports_test.other", "x", "imports_test.widgets:Widget");
  register_entry_point("imports_test.group", "a", "imports_test.widgets.Missing");
  auto found = entry_points("imports_test.group");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (EntryPoint{"imports_test.group", "b", "imports_test.widgets:Widget"}));
  EXPECT_EQ(found[1].name, "a");
  EXPECT_EQ(found[0].load().type, type_ref<Widget>());
  EXPECT_THROW(found[1].load(), AttributeError);
}

TEST(Imports, LoadedLibraryRegistersItsModulesClassesAndEntryPoints) {
  try {
    load_library(KORVEL_TEST_PLUGIN);
    ADD_FAILURE() << "the clash went unreported";
  } catch (const ImportError& e) {
    EXPECT_EQ(e.message(), fmt::format("library '{}' registers names that are already taken: "
                                       "module 'test_plugin.taken'",
                                       KORVEL_TEST_PLUGIN));
  }
  load_library(KORVEL_TEST_PLUGIN);  // already loaded: nothing runs again
  auto plugins = entry_points("korvel.test_plugins");
  ASSERT_EQ(plugins.size(), 1u);
  ClassInfo greeter = plugins[0].load();
  EXPECT_EQ(greeter.type.name(), "Greeter");
  using GreeterFactory = std::function<std::string(const std::string&)>;
  ASSERT_NE(greeter.factory_as<GreeterFactory>(), nullptr);
  EXPECT_EQ((*greeter.factory_as<GreeterFactory>())("korvel"), "hello korvel");
  import_module("test_plugin.taken");  // the program's own registration stays usable
}

TEST(Imports, UnloadableLibraryIsImportError) {
  for (std::string path : {"/nonexistent/libnothing.so", __FILE__}) {
    SCOPED_TRACE(path);
    try {
      load_library(path);
      ADD_FAILURE() << "loaded";
    } catch (const ImportError& e) {
      EXPECT_TRUE(e.message().starts_with(fmt::format("cannot load library '{}': ", path)))
          << e.message();
    }
  }
}

// A library one of whose global objects throws while it loads fails with an ImportError naming it
// and the cause; a name the thread registers twice afterwards is refused as it would be without
// that load. In a child: the library stays loaded half-initialised.
TEST(Imports, LibraryWhoseInitialiserThrowsIsImportErrorAndLaterRegistrationsStaySound) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        try {
          load_library(KORVEL_TEST_THROWING_PLUGIN);
          return "the library loaded";
        } catch (const ImportError& e) {
          const std::string expected = fmt::format(
              "cannot load library '{}': its initialisation raised ", KORVEL_TEST_THROWING_PLUGIN);
          if (!e.message().starts_with(expected) ||
              !e.message().ends_with("the plugin's settings file is missing")) {
            return "the error reads: " + e.message();
          }
        } catch (const std::exception& e) {
          return std::string("the library's own error escaped: ") + e.what();
        }
        register_module("imports_test.after_throw", [] {});
        register_module("imports_test.after_throw", [] {});
        try {
          import_module("imports_test.after_throw");
          return "a name registered twice afterwards imports";
        } catch (const ImportError& e) {
          if (e.message() != "module 'imports_test.after_throw' is registered more than once") {
            return "the refusal reads: " + e.message();
          }
        }
        return "";
      },
      std::chrono::seconds(60));
}

// The loader an initialiser's exception crossed is left sound for the other threads: a new
// thread's first thread_local with a destructor, a symbol lookup and another library's load on
// other threads all go on (each used to wait for the loader's lock for ever), and the failed
// library, which the loader keeps half-initialised, fails again rather than pass for loaded.
TEST(Imports, LibraryWhoseInitialiserThrowsLeavesTheLoaderToOtherThreads) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        std::string first_error;
        try {
          load_library(KORVEL_TEST_THROWING_PLUGIN);
          return "the library loaded";
        } catch (const ImportError& e) {
          first_error = e.message();
        }
        std::string again_error = "the library loaded the second time";
        std::thread([&] {
          try {
            load_library(KORVEL_TEST_THROWING_PLUGIN);
          } catch (const ImportError& e) {
            again_error = e.message();
          }
        }).join();
        if (again_error != first_error) return "the second load: " + again_error;
        std::string seen;
        std::thread([&] {
          thread_local std::string per_thread = "a thread_local with a destructor";
          seen = per_thread;
        }).join();
        void* lookup = nullptr;
        std::thread([&] { lookup = ::dlsym(RTLD_DEFAULT, "malloc"); }).join();
        std::thread([] {
          load_library(KORVEL_TEST_GATED_PLUGIN);
          import_module("test_gated_plugin.mod");
        }).join();
        if (seen.empty() || lookup == nullptr) return "a later thread went wrong";
        return "";
      },
      std::chrono::seconds(60));
}

}  // namespace
}  // namespace korvel::host
