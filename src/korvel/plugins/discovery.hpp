// Finding the plugins available to the host, without loading any of them.
//
// Two places are looked at: the entry points registered under a group ("korvel.plugins" by
// default) by the program or by a library loaded with `host::load_library`, and plugin folders,
// the immediate subfolders of a scan path that hold a manifest ("plugin.yaml", "plugin.yml" or
// "manifest.yaml", the first that exists). A plugin folder holds the manifest beside the plugin's
// shared library; discovery reads manifests only and records each plugin's "module:Class"
// reference as text: loading libraries and building plugins is the host's business.
//
// Every find is a `DiscoveredPlugin`. A `DiscoveryManager` merges the finds of all sources into
// one set keyed by name: a manual registration beats an entry point, which beats a plugin folder
// (whatever the order they arrive in); within one source the first find wins and later ones are
// logged as duplicates on "korvel.plugins.discovery". `filter_discovered` applies the host's
// enable and disable lists. Everything runs on the caller's thread and blocks on file reads.
//
// A plugin library publishes its class in a module and an entry point naming it:
//
//   KORVEL_MODULE("weather_tools.plugin") {
//     korvel::plugins::register_plugin_class<WeatherToolsPlugin>("weather_tools.plugin",
//                                                                "WeatherToolsPlugin");
//   }
//   KORVEL_ON_LOAD {
//     korvel::host::register_entry_point("korvel.plugins", "weather_tools",
//                                        "weather_tools.plugin:WeatherToolsPlugin");
//   }
//
// and the host finds it and builds it:
//
//   korvel::plugins::DiscoveryManager discovery({"/opt/korvel/plugins"});
//   for (const auto& found : korvel::plugins::filter_discovered(discovery.discover(), enabled)) {
//     auto info = korvel::host::resolve_class(found->entry_point);  // imports the module
//     if (const auto* make = info.factory_as<korvel::plugins::PluginFactory>()) {
//       loaded.push_back((*make)());
//     }
//   }
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"
#include "korvel/host/imports.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/host/value.hpp"
#include "korvel/plugins/base.hpp"

namespace korvel::plugins {

// Where a plugin was found; values "entry_point", "folder_scan", "package_metadata", "manual".
enum class DiscoverySource { ENTRY_POINT, FOLDER_SCAN, PACKAGE_METADATA, MANUAL };
BOOST_DESCRIBE_ENUM(DiscoverySource, ENTRY_POINT, FOLDER_SCAN, PACKAGE_METADATA, MANUAL)

// The rank of each source in a name clash: the lower number wins (MANUAL 0, ENTRY_POINT 1,
// FOLDER_SCAN 2, PACKAGE_METADATA 3).
extern const std::map<DiscoverySource, int> SOURCE_PRIORITY;

// The entry-point group listed by default.
inline constexpr std::string_view ENTRY_POINT_GROUP = "korvel.plugins";
// The manifest names a plugin folder may hold, in order of preference.
inline constexpr std::array<std::string_view, 3> MANIFEST_FILENAMES = {"plugin.yaml", "plugin.yml",
                                                                       "manifest.yaml"};

struct DiscoveredPlugin {
  std::string name;         // the entry point's name, or the manifest's
  std::string version;      // "0.0.0" for an entry point, else the manifest's
  std::string entry_point;  // the "module:Class" reference, unchanged
  DiscoverySource source = DiscoverySource::MANUAL;
  std::optional<std::string> manifest_path{};  // folder finds: the manifest read
  Value manifest_data = Value::object();       // folder finds: the manifest's plain-data form
};

// Finds are shared: the lists returned hold the records themselves, not copies.
using DiscoveredPluginPtr = std::shared_ptr<DiscoveredPlugin>;

// The entry points of `group`, in the order registered, as ENTRY_POINT finds. An entry point
// whose value holds no ":" is skipped with a warning; a failure to list them is logged as an
// error and yields no finds. Nothing is loaded.
std::vector<DiscoveredPluginPtr> scan_entry_points(std::string_view group = ENTRY_POINT_GROUP);

// The plugin folders directly below `path`, in directory-listing order, as FOLDER_SCAN finds.
// A missing path, or one that is no directory, yields nothing. A subfolder without a manifest
// is skipped; one whose manifest raises PluginManifestError is skipped with a warning, and so is
// one whose manifest is no regular file (a directory, a FIFO, a socket or a device bearing a
// manifest's name), is over the size cap or is not UTF-8, the warning naming the subfolder and the
// reason. A folder that cannot be listed, a subfolder that cannot be searched for a manifest, and
// a manifest file that cannot be opened or read (no permission, out of descriptors or memory, an
// I/O error) raise OSError.
std::vector<DiscoveredPluginPtr> scan_folder(const std::string& path);

class DiscoveryManager {
 public:
  // Scans `scan_paths` in order, after the default entry-point group when
  // `entry_points_enabled`. `package_metadata_enabled` is kept and changes nothing: no scan
  // yields PACKAGE_METADATA finds (a host may register them by hand).
  explicit DiscoveryManager(std::vector<std::string> scan_paths = {},
                            bool entry_points_enabled = true,
                            bool package_metadata_enabled = false);

  // Keeps `plugin` when its name is new or its source outranks the held one's; otherwise drops
  // it, silently. A replacement keeps the name's place.
  void register_manual(DiscoveredPluginPtr plugin);
  // Merges every find of the enabled scans into the held set and returns `get_all()`. The set is
  // not emptied first: a name found again from the held record's source is logged as a duplicate
  // and the held record stays. A failing folder scan propagates; what was merged before stays.
  std::vector<DiscoveredPluginPtr> discover();
  // The held records, in the order their names were first stored.
  std::vector<DiscoveredPluginPtr> get_all() const;
  // Forgets every held record, manual registrations included.
  void clear();

  bool package_metadata_enabled() const noexcept { return package_metadata_enabled_; }

 private:
  void merge(DiscoveredPluginPtr plugin);

  std::vector<std::string> scan_paths_;
  bool entry_points_enabled_;
  bool package_metadata_enabled_;
  host::OrderedMap<std::string, DiscoveredPluginPtr> discovered_;
};

// The records of `plugins` that pass, in input order: a name in `disabled` is dropped; when
// `enabled` is not empty, so is a name it does not hold. Names compare as exact text.
std::vector<DiscoveredPluginPtr> filter_discovered(const std::vector<DiscoveredPluginPtr>& plugins,
                                                   const std::vector<std::string>& enabled = {},
                                                   const std::vector<std::string>& disabled = {});

// Registers plugin class `T` as `class_name` of `module_name`, built by a `PluginFactory` that
// default-constructs it, so that `host::resolve_class("module:Class")` finds it. Call it from the
// KORVEL_MODULE body of `module_name` (see above).
template <class T>
void register_plugin_class(std::string module_name, std::string class_name) {
  static_assert(std::is_base_of_v<Plugin, T> && std::is_default_constructible_v<T>,
                "a plugin class derives from Plugin and is built without arguments");
  host::register_class(std::move(module_name), std::move(class_name), host::type_ref<T>(),
                       PluginFactory([] { return std::make_shared<T>(); }));
}

}  // namespace korvel::plugins
