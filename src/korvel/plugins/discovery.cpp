#include "korvel/plugins/discovery.hpp"

#include <exception>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/path_status.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/plugins/errors.hpp"
#include "korvel/plugins/parser.hpp"

namespace korvel::plugins {

const std::map<DiscoverySource, int> SOURCE_PRIORITY = {
    {DiscoverySource::MANUAL, 0},
    {DiscoverySource::ENTRY_POINT, 1},
    {DiscoverySource::FOLDER_SCAN, 2},
    {DiscoverySource::PACKAGE_METADATA, 3},
};

namespace {

namespace fs = std::filesystem;

const std::shared_ptr<logging::NamedLogger>& discovery_log() {
  static const auto log = logging::get_named_logger("korvel.plugins.discovery");
  return log;
}

// The first manifest name present in `folder` (any kind of entry counts), or none. A name that
// cannot be looked at (no search right on the folder) raises rather than pass for absent.
std::optional<fs::path> manifest_in(const fs::path& folder) {
  for (const std::string_view file_name : MANIFEST_FILENAMES) {
    fs::path candidate = folder / file_name;
    std::error_code failure;
    const fs::file_status status = fs::status(candidate, failure);
    if (fs::exists(status)) return candidate;
    if (failure && failure != std::errc::no_such_file_or_directory &&
        failure != std::errc::not_a_directory &&
        failure != std::errc::too_many_symbolic_link_levels) {
      host::raise_path_error("cannot look for a plugin manifest", candidate, failure);
    }
  }
  return std::nullopt;
}

// Whether the manifest's read failed for a fault of the file itself (a folder, a FIFO, a socket
// or a device under the manifest's name) rather than of the system (out of descriptors or memory,
// an I/O error, no permission): a regular file that could not be read, or a name that can no
// longer be looked at, is the system's failure and must not pass for an absent plugin.
bool names_no_regular_file(const fs::path& manifest) {
  std::error_code failure;
  const fs::file_status status = fs::status(manifest, failure);
  return !failure && fs::exists(status) && !fs::is_regular_file(status);
}

// One plugin's manifest that cannot be read as text costs that plugin alone.
void skip_unreadable_manifest(const fs::path& folder, const std::exception& error) {
  discovery_log()->warning(host::percent_format("Skipping plugin folder %s: %s",
                                                {Value(folder.string()), Value(error.what())}));
}

}  // namespace

std::vector<DiscoveredPluginPtr> scan_entry_points(std::string_view group) {
  std::vector<DiscoveredPluginPtr> found;
  std::vector<host::EntryPoint> listed;
  try {
    listed = host::entry_points(group);
  } catch (const std::exception& error) {
    discovery_log()->error(host::percent_format("Failed to enumerate entry points for group '%s'",
                                                {Value(std::string(group))}),
                           {{"error", error.what()}, {"error_type", host::class_name_of(error)}});
    return found;
  }
  for (host::EntryPoint& entry : listed) {
    if (entry.value.find(':') == std::string::npos) {
      discovery_log()->warning(
          host::percent_format("Entry point '%s' has invalid format '%s', expected 'module:Class'",
                               {Value(entry.name), Value(entry.value)}));
      continue;
    }
    found.push_back(std::make_shared<DiscoveredPlugin>(DiscoveredPlugin{
        .name = std::move(entry.name),
        .version = "0.0.0",
        .entry_point = std::move(entry.value),
        .source = DiscoverySource::ENTRY_POINT,
    }));
  }
  return found;
}

std::vector<DiscoveredPluginPtr> scan_folder(const std::string& path) {
  std::vector<DiscoveredPluginPtr> found;
  std::error_code unreachable;
  if (!fs::is_directory(path, unreachable)) return found;
  std::error_code listing;
  for (fs::directory_iterator entries(path, listing);; entries.increment(listing)) {
    if (listing) host::raise_path_error("cannot list plugin folder", path, listing);
    if (entries == fs::directory_iterator()) break;
    const fs::directory_entry& entry = *entries;
    std::error_code not_a_folder;
    if (!entry.is_directory(not_a_folder)) continue;
    const std::optional<fs::path> manifest_path = manifest_in(entry.path());
    if (!manifest_path) continue;
    std::string manifest_text = manifest_path->string();
    PluginManifest manifest;
    try {
      manifest = parse_yaml_manifest(manifest_text);
    } catch (const PluginManifestError&) {
      discovery_log()->warning(
          host::percent_format("Skipping malformed manifest in %s", {Value(manifest_text)}));
      continue;
    } catch (const host::OSError& error) {
      if (!names_no_regular_file(*manifest_path)) throw;
      skip_unreadable_manifest(entry.path(), error);
      continue;
    } catch (const host::ValueError& error) {  // bytes that are not UTF-8, a file over the cap
      skip_unreadable_manifest(entry.path(), error);
      continue;
    }
    Value manifest_data = host::to_value(manifest);
    found.push_back(std::make_shared<DiscoveredPlugin>(DiscoveredPlugin{
        .name = std::move(manifest.name),
        .version = std::move(manifest.version),
        .entry_point = std::move(manifest.entry_point),
        .source = DiscoverySource::FOLDER_SCAN,
        .manifest_path = std::move(manifest_text),
        .manifest_data = std::move(manifest_data),
    }));
  }
  return found;
}

DiscoveryManager::DiscoveryManager(std::vector<std::string> scan_paths, bool entry_points_enabled,
                                   bool package_metadata_enabled)
    : scan_paths_(std::move(scan_paths)),
      entry_points_enabled_(entry_points_enabled),
      package_metadata_enabled_(package_metadata_enabled) {}

void DiscoveryManager::register_manual(DiscoveredPluginPtr plugin) {
  DiscoveredPluginPtr* held = discovered_.get(plugin->name);
  if (!held) {
    std::string name = plugin->name;
    discovered_.insert_or_assign(std::move(name), std::move(plugin));
  } else if (SOURCE_PRIORITY.at(plugin->source) < SOURCE_PRIORITY.at((*held)->source)) {
    *held = std::move(plugin);
  }
}

void DiscoveryManager::merge(DiscoveredPluginPtr plugin) {
  DiscoveredPluginPtr* held = discovered_.get(plugin->name);
  if (!held) {
    std::string name = plugin->name;
    discovered_.insert_or_assign(std::move(name), std::move(plugin));
    return;
  }
  const int rank = SOURCE_PRIORITY.at(plugin->source);
  const int held_rank = SOURCE_PRIORITY.at((*held)->source);
  if (rank < held_rank) {
    *held = std::move(plugin);
  } else if (rank == held_rank) {
    discovery_log()->warning(
        host::percent_format("Duplicate plugin '%s' from same source", {Value(plugin->name)}));
  }
}

std::vector<DiscoveredPluginPtr> DiscoveryManager::discover() {
  if (entry_points_enabled_) {
    for (DiscoveredPluginPtr& plugin : scan_entry_points()) merge(std::move(plugin));
  }
  for (const std::string& path : scan_paths_) {
    for (DiscoveredPluginPtr& plugin : scan_folder(path)) merge(std::move(plugin));
  }
  return get_all();
}

std::vector<DiscoveredPluginPtr> DiscoveryManager::get_all() const {
  std::vector<DiscoveredPluginPtr> all;
  all.reserve(discovered_.size());
  for (const auto& [name, plugin] : discovered_) all.push_back(plugin);
  return all;
}

void DiscoveryManager::clear() { discovered_.clear(); }

std::vector<DiscoveredPluginPtr> filter_discovered(const std::vector<DiscoveredPluginPtr>& plugins,
                                                   const std::vector<std::string>& enabled,
                                                   const std::vector<std::string>& disabled) {
  const std::set<std::string, std::less<>> allowed(enabled.begin(), enabled.end());
  const std::set<std::string, std::less<>> denied(disabled.begin(), disabled.end());
  std::vector<DiscoveredPluginPtr> passed;
  for (const DiscoveredPluginPtr& plugin : plugins) {
    if (denied.contains(plugin->name)) continue;
    if (!allowed.empty() && !allowed.contains(plugin->name)) continue;
    passed.push_back(plugin);
  }
  return passed;
}

}  // namespace korvel::plugins
