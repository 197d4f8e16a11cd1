#include "korvel/plugins/discovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/imports.hpp"
#include "korvel/host/record.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/plugins/parser.hpp"
#include "support/child_process.hpp"
#include "support/hostile_paths.hpp"
#include "support/log_records.hpp"

// Entry points of this test program: a group of its own, and names of its own in the default
// group (which other tests of the program may add to).
KORVEL_ON_LOAD {
  korvel::host::register_entry_point("korvel.test_discovery", "alpha", "pkg.a:Alpha");
  korvel::host::register_entry_point("korvel.test_discovery", "broken", "pkg.b.Beta");
  korvel::host::register_entry_point("korvel.test_discovery", "alpha", "pkg.other:Alpha");
  korvel::host::register_entry_point("korvel.test_discovery", "gamma", "pkg:c:Gamma");
  korvel::host::register_entry_point("korvel.plugins", "disc_shared", "tests.shared:FromEntry");
  korvel::host::register_entry_point("korvel.plugins", "disc_twice", "tests.twice:First");
  korvel::host::register_entry_point("korvel.plugins", "disc_twice", "tests.twice:Second");
}

namespace korvel::plugins {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLog = "korvel.plugins.discovery";

std::string manifest_text(const std::string& name, const std::string& entry_point = "pkg:Plugin") {
  return "name: " + name + "\nversion: 1.2.3\nentry_point: \"" + entry_point +
         "\"\nauthor: Team\ndescription: A plugin\nmin_version: 1.0.0\ncapabilities: [tool]\n"
         "permissions: {network: true}\npriority: 90\n";
}

std::vector<std::string> names_of(const std::vector<DiscoveredPluginPtr>& plugins) {
  std::vector<std::string> names;
  for (const auto& plugin : plugins) names.push_back(plugin->name);
  return names;
}

// The finds of `plugins` named `disc_*` or after a folder of these tests: the default group
// may hold entry points of other tests.
std::vector<DiscoveredPluginPtr> ours(const std::vector<DiscoveredPluginPtr>& plugins) {
  std::vector<DiscoveredPluginPtr> kept;
  for (const auto& plugin : plugins) {
    if (plugin->name.starts_with("disc_")) kept.push_back(plugin);
  }
  return kept;
}

// The messages of `log` about the `disc_*` names.
std::vector<std::string> about_ours(const logging::LogCapture& log) {
  std::vector<std::string> kept;
  for (auto& message : test_support::messages_from(log, kLog)) {
    if (message.find("'disc_") != std::string::npos) kept.push_back(std::move(message));
  }
  return kept;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvel-discovery-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes `content` at `relative` below the root, making the folders on the way.
  std::string write(const fs::path& relative, const std::string& content) const {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::string path(const fs::path& relative) const { return (root_ / relative).string(); }

  fs::path root_;
};

TEST(ScanEntryPoints, ListsTheGroupInOrderSkippingValuesWithoutAColon) {
  logging::LogCapture log;
  const auto found = scan_entry_points("korvel.test_discovery");
  ASSERT_EQ(found.size(), 3U);
  const std::vector<std::string> values = {"pkg.a:Alpha", "pkg.other:Alpha", "pkg:c:Gamma"};
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i]->entry_point, values[i]);
    EXPECT_EQ(found[i]->version, "0.0.0");
    EXPECT_EQ(found[i]->source, DiscoverySource::ENTRY_POINT);
    EXPECT_EQ(found[i]->manifest_path, std::nullopt);
    EXPECT_EQ(found[i]->manifest_data, Value::object());
  }
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"alpha", "alpha", "gamma"}));
  EXPECT_EQ(test_support::messages_from(log, kLog),
            std::vector<std::string>{
                "Entry point 'broken' has invalid format 'pkg.b.Beta', expected 'module:Class'"});
  EXPECT_NE(scan_entry_points("korvel.test_discovery")[0], found[0]);  // new records each call
  EXPECT_TRUE(scan_entry_points("korvel.no_such_group").empty());
}

TEST_F(Discovery, FolderScanReadsOneManifestPerImmediateSubfolderInPreferenceOrder) {
  write("by_yml/plugin.yml", manifest_text("from_yml"));
  write("by_yml/manifest.yaml", manifest_text("from_manifest_yaml"));
  write("by_yaml/plugin.yaml", manifest_text("from_yaml"));
  write("by_yaml/plugin.yml", manifest_text("from_yml_too"));
  write("by_manifest/manifest.yaml", manifest_text("from_manifest"));
  write("no_manifest/README.md", "nothing here");
  write("deeper/inner/plugin.yaml", manifest_text("too_deep"));
  write("plugin.yaml", manifest_text("lying_loose"));
  logging::LogCapture log;

  const auto found = scan_folder(root_.string());
  EXPECT_EQ(sorted(names_of(found)),
            (std::vector<std::string>{"from_manifest", "from_yaml", "from_yml"}));
  std::set<std::string> paths;
  for (const auto& plugin : found) {
    SCOPED_TRACE(plugin->name);
    EXPECT_EQ(plugin->source, DiscoverySource::FOLDER_SCAN);
    EXPECT_EQ(plugin->version, "1.2.3");
    EXPECT_EQ(plugin->entry_point, "pkg:Plugin");
    ASSERT_TRUE(plugin->manifest_path);
    paths.insert(*plugin->manifest_path);
    EXPECT_EQ(plugin->manifest_data, host::to_value(parse_yaml_manifest(*plugin->manifest_path)));
    EXPECT_EQ(plugin->manifest_data["priority"], 90);
    EXPECT_EQ(plugin->manifest_data["permissions"]["filesystem"], "none");
  }
  EXPECT_EQ(paths, (std::set<std::string>{path("by_yml/plugin.yml"), path("by_yaml/plugin.yaml"),
                                          path("by_manifest/manifest.yaml")}));
  EXPECT_TRUE(test_support::messages_from(log, kLog).empty());

  EXPECT_TRUE(scan_folder(path("missing")).empty());
  EXPECT_TRUE(scan_folder(path("plugin.yaml")).empty());  // a file, not a folder
  // Nor does a scan path that leads to no folder, whatever stands in its way.
  const test_support::HostilePaths hostile_paths("");
  for (const test_support::HostilePath& hostile : hostile_paths.all()) {
    SCOPED_TRACE(hostile.label);
    EXPECT_TRUE(scan_folder(hostile.path.string()).empty());
  }
  EXPECT_TRUE(test_support::messages_from(log, kLog).empty());
}

TEST_F(Discovery, FolderScanSkipsRejectedAndUnreadableManifestsWithAWarning) {
  const std::string malformed = write("malformed/plugin.yaml", "name: [unclosed\n");
  const std::string not_a_map = write("not_a_map/plugin.yaml", "- a\n- b\n");
  const std::string invalid = write("invalid/plugin.yml", manifest_text("Bad-Name"));
  write("good/plugin.yaml", manifest_text("good_one"));
  logging::LogCapture log;
  EXPECT_EQ(names_of(scan_folder(root_.string())), std::vector<std::string>{"good_one"});
  EXPECT_EQ(sorted(test_support::messages_from(log, kLog)),
            sorted({"Skipping malformed manifest in " + malformed,
                    "Skipping malformed manifest in " + not_a_map,
                    "Skipping malformed manifest in " + invalid}));

  // A manifest that cannot be read as text costs its own plugin alone: the plugin beside it is
  // found, by the folder scan and by the manager.
  struct Row {
    std::string label;
    std::function<void(const fs::path&)> make;  // builds the one faulty plugin folder
    std::string reason;                         // part of the warning's reason
  };
  const std::vector<Row> rows = {
      {"a folder named like a manifest",
       [](const fs::path& folder) { fs::create_directories(folder / "plugin.yaml"); },
       "Is a directory"},
      {"bytes that are not UTF-8",
       [](const fs::path& folder) {
         fs::create_directories(folder);
         std::ofstream(folder / "plugin.yaml", std::ios::binary) << manifest_text("caf\xe9");
       },
       "can't decode byte 0xe9"},
      {"a named pipe named like a manifest, with no writer to end it",
       [](const fs::path& folder) {
         fs::create_directories(folder);
         ASSERT_EQ(::mkfifo((folder / "plugin.yaml").c_str(), 0644), 0);
       },
       "not a regular file"},
      {"a socket named like a manifest",
       [](const fs::path& folder) {
         fs::create_directories(folder);
         const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string name = (folder / "plugin.yaml").string();
         ASSERT_LT(name.size(), sizeof address.sun_path);
         name.copy(address.sun_path, name.size());
         ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                   0);
         ::close(listener);
       },
       "No such device or address"},  // a socket cannot be opened as a file
      {"a link to a device named like a manifest",
       [](const fs::path& folder) {
         fs::create_directories(folder);
         fs::create_symlink("/dev/null", folder / "plugin.yaml");
       },
       "not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const fs::path scan_path = root_ / ("faulty_" + std::to_string(&row - rows.data()));
    row.make(scan_path / "plugin");
    write(scan_path.filename().string() + "/sound/plugin.yaml", manifest_text("disc_sound"));
    logging::LogCapture faulty_log;
    EXPECT_EQ(names_of(scan_folder(scan_path.string())), std::vector<std::string>{"disc_sound"});
    EXPECT_EQ(names_of(DiscoveryManager({scan_path.string()}, false).discover()),
              std::vector<std::string>{"disc_sound"});
    const auto messages = test_support::messages_from(faulty_log, kLog);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], messages[1]);
    const std::string prefix = "Skipping plugin folder " + (scan_path / "plugin").string() + ": ";
    EXPECT_TRUE(messages[0].starts_with(prefix)) << messages[0];
    EXPECT_NE(messages[0].find(row.reason), std::string::npos) << messages[0];
  }
}

TEST_F(Discovery, ManagerMergesBySourcePriorityWhateverTheArrivalOrder) {
  write("first/shared/plugin.yaml", manifest_text("disc_shared", "tests.shared:FromFolder"));
  write("first/dup/plugin.yaml", manifest_text("disc_dup", "tests.dup:First"));
  write("second/dup/plugin.yaml", manifest_text("disc_dup", "tests.dup:Second"));
  write("second/alone/plugin.yaml", manifest_text("disc_alone"));
  const std::vector<std::string> scan_paths = {path("first"), path("second")};
  const auto made = [](std::string name, DiscoverySource source) {
    return std::make_shared<DiscoveredPlugin>(DiscoveredPlugin{
        .name = std::move(name), .version = "9.9.9", .entry_point = "host:Made", .source = source});
  };

  DiscoveryManager manager(scan_paths);
  // A find held before the scans: the entry point outranks it and takes its place.
  manager.register_manual(made("disc_shared", DiscoverySource::FOLDER_SCAN));
  std::vector<std::string> messages;
  {
    logging::LogCapture log;
    const auto held = ours(manager.discover());
    messages = about_ours(log);
    ASSERT_EQ(names_of(held),
              (std::vector<std::string>{"disc_shared", "disc_twice", "disc_dup", "disc_alone"}));
    EXPECT_EQ(held[0]->entry_point, "tests.shared:FromEntry");
    EXPECT_EQ(held[0]->source, DiscoverySource::ENTRY_POINT);
    EXPECT_EQ(held[1]->entry_point, "tests.twice:First");
    EXPECT_EQ(held[2]->entry_point, "tests.dup:First");
    EXPECT_EQ(held[3]->source, DiscoverySource::FOLDER_SCAN);
  }
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Duplicate plugin 'disc_twice' from same source"),
            1);
  EXPECT_EQ(
      std::count(messages.begin(), messages.end(), "Duplicate plugin 'disc_dup' from same source"),
      1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Duplicate plugin 'disc_shared' from same source"),
            0);

  // A manual registration outranks every scan; a same-source one is dropped without a word.
  const auto manual = made("disc_shared", DiscoverySource::MANUAL);
  {
    logging::LogCapture log;
    manager.register_manual(manual);
    manager.register_manual(made("disc_shared", DiscoverySource::MANUAL));
    manager.register_manual(made("disc_alone", DiscoverySource::FOLDER_SCAN));
    EXPECT_TRUE(about_ours(log).empty());
  }
  const auto before = ours(manager.get_all());
  EXPECT_EQ(before[0], manual);
  {
    logging::LogCapture log;
    const auto again = ours(manager.discover());
    EXPECT_EQ(again, before);  // the very records, same order
    EXPECT_EQ(sorted(about_ours(log)), sorted({"Duplicate plugin 'disc_twice' from same source",
                                               "Duplicate plugin 'disc_twice' from same source",
                                               "Duplicate plugin 'disc_dup' from same source",
                                               "Duplicate plugin 'disc_dup' from same source",
                                               "Duplicate plugin 'disc_alone' from same source"}));
  }

  logging::LogCapture quiet;
  manager.clear();
  EXPECT_TRUE(manager.get_all().empty());
  const auto fresh = ours(manager.discover());
  EXPECT_EQ(fresh[0]->source, DiscoverySource::ENTRY_POINT);  // the manual one is gone
}

TEST_F(Discovery, ManagerScansOnlyWhatItIsGiven) {
  logging::LogCapture quiet;  // the default group may hold duplicates
  write("only/plugin/plugin.yaml", manifest_text("disc_folder"));
  // No arguments: the default group's entry points, each name once, the first one kept.
  std::vector<std::string> expected;
  for (const auto& entry : host::entry_points(ENTRY_POINT_GROUP)) {
    if (entry.value.find(':') != std::string::npos &&
        std::find(expected.begin(), expected.end(), entry.name) == expected.end()) {
      expected.push_back(entry.name);
    }
  }
  DiscoveryManager defaults;
  EXPECT_EQ(names_of(defaults.discover()), expected);
  EXPECT_FALSE(defaults.package_metadata_enabled());

  DiscoveryManager folders_only({path("only")}, false, true);
  EXPECT_EQ(names_of(folders_only.discover()), std::vector<std::string>{"disc_folder"});
  EXPECT_TRUE(folders_only.package_metadata_enabled());

  DiscoveryManager nothing({}, false);
  EXPECT_TRUE(nothing.discover().empty());
  nothing.register_manual(std::make_shared<DiscoveredPlugin>(
      DiscoveredPlugin{.name = "disc_meta",
                       .version = "1.0.0",
                       .entry_point = "m:M",
                       .source = DiscoverySource::PACKAGE_METADATA}));
  EXPECT_EQ(names_of(nothing.discover()), std::vector<std::string>{"disc_meta"});
}

// A folder it may enter but not list raises the library's error naming it (run as a user that
// permissions hold for, from inside the scan root so that the folders above need not let it in).
TEST_F(Discovery, AFolderThatCannotBeListedRaisesOSErrorNamingIt) {
  fs::create_directories(root_ / "unlisted");
  ::chmod(root_.c_str(), 0711);
  ::chmod((root_ / "unlisted").c_str(), 0311);
  const pid_t child = test_support::fork_child([&] {
    if (::chdir(root_.c_str()) != 0) return 3;
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 4;
    try {
      scan_folder("unlisted");
    } catch (const OSError& error) {
      return std::string(error.what()) == "cannot list plugin folder unlisted: Permission denied"
                 ? 0
                 : 5;
    }
    return 6;
  });
  EXPECT_EQ(test_support::exit_code_of(child), 0);
  ::chmod((root_ / "unlisted").c_str(), 0700);
}

// A manifest file that the system fails to open is no fault of the plugin: the scan raises rather
// than report the plugins it could not read as absent (each case in a child of its own, as a user
// that permissions hold for).
TEST_F(Discovery, AManifestTheSystemCannotOpenRaisesOSError) {
  write("plugins/one/plugin.yaml", manifest_text("disc_one"));
  write("plugins/two/plugin.yaml", manifest_text("disc_two"));
  const std::string scan_path = path("plugins");
  ::chmod(root_.c_str(), 0711);
  ::chmod(scan_path.c_str(), 0755);
  // The logger's and the scan's first-use work, and a failing read's (a folder as the manifest, a
  // file that fails every read), done before any limit: the sanitizers' first look at a type
  // needs descriptors of its own.
  fs::create_directories(root_ / "warm" / "folder" / "plugin.yaml");
  fs::create_directories(root_ / "warm_io" / "unreadable");
  fs::create_symlink("/proc/self/mem", root_ / "warm_io" / "unreadable" / "plugin.yaml");
  {
    logging::LogCapture quiet;
    scan_folder(scan_path);
    scan_folder(path("warm"));
    EXPECT_THROW(DiscoveryManager({path("warm_io")}, false).discover(), OSError);
  }
  struct Row {
    std::string label;
    std::function<bool()> impose;  // brings the child to the failure, false when it cannot
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"out of descriptors: room to list the folder, none to open a manifest",
       [] {
         const int lowest_free = ::open("/dev/null", O_RDONLY);
         ::close(lowest_free);
         rlimit limit{};
         ::getrlimit(RLIMIT_NOFILE, &limit);
         limit.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
         return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
       },
       "Too many open files"},
      {"a manifest the user may not read",
       [&] {
         ::chmod((root_ / "plugins" / "two" / "plugin.yaml").c_str(), 0);
         return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
       },
       "Permission denied"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const pid_t child = test_support::fork_child([&] {
      logging::LogCapture quiet;
      if (!row.impose()) return 3;
      try {
        DiscoveryManager({scan_path}, false).discover();
        return 4;
      } catch (const OSError& error) {
        const std::string message = error.what();
        return message.starts_with("cannot read file " + scan_path + "/") &&
                       message.ends_with("/plugin.yaml: " + row.reason)
                   ? 0
                   : 5;
      }
    });
    EXPECT_EQ(test_support::exit_code_of(child), 0);
  }
  ::chmod((root_ / "plugins" / "two" / "plugin.yaml").c_str(), 0644);
}

// A scan that raises part way (a plugin folder it may not search for a manifest) keeps what the
// scans before it merged (run as a user that permissions hold for, as above).
TEST_F(Discovery, AFailingFolderScanKeepsWhatWasMergedBefore) {
  write("good/one/plugin.yaml", manifest_text("disc_kept"));
  fs::create_directories(root_ / "bad" / "two");
  ::chmod(root_.c_str(), 0711);
  ::chmod((root_ / "bad" / "two").c_str(), 0600);
  const pid_t child = test_support::fork_child([&] {
    if (::chdir(root_.c_str()) != 0) return 3;
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 4;
    DiscoveryManager manager({"good", "bad"}, false);
    try {
      manager.discover();
      return 5;
    } catch (const OSError&) {
    }
    return names_of(manager.get_all()) == std::vector<std::string>{"disc_kept"} ? 0 : 6;
  });
  EXPECT_EQ(test_support::exit_code_of(child), 0);
  ::chmod((root_ / "bad" / "two").c_str(), 0700);
}

TEST(FilterDiscovered, DisabledWinsAndInputOrderHolds) {
  std::vector<DiscoveredPluginPtr> plugins;
  for (const char* name : {"c", "a", "b", "a"}) {
    plugins.push_back(std::make_shared<DiscoveredPlugin>(
        DiscoveredPlugin{.name = name, .version = "1.0.0", .entry_point = "m:C"}));
  }
  struct Row {
    std::vector<std::string> enabled, disabled, expected;
  };
  for (const Row& row : std::vector<Row>{
           {{}, {}, {"c", "a", "b", "a"}},
           {{}, {"a", "zzz"}, {"c", "b"}},
           {{"a", "b"}, {}, {"a", "b", "a"}},
           {{"a", "b"}, {"b"}, {"a", "a"}},
           {{"zzz"}, {}, {}},
           {{"A"}, {}, {}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(row.enabled) + " / " +
                 ::testing::PrintToString(row.disabled));
    EXPECT_EQ(names_of(filter_discovered(plugins, row.enabled, row.disabled)), row.expected);
  }
  const auto passed = filter_discovered(plugins, {"b"});
  ASSERT_EQ(passed.size(), 1U);
  EXPECT_EQ(passed[0], plugins[2]);  // the record given, not a copy
}

}  // namespace
}  // namespace korvel::plugins
