// Reading a plugin manifest from a map, a YAML file or a project file's plugin section.
//
// All three readers end in `parse_manifest_dict`, so an invalid manifest fails the same way from
// each form. Every failure they recognise is a `PluginManifestError` with a fixed code, the
// reader's own error nested as its cause (`std::rethrow_if_nested` reaches it):
// "MANIFEST_FILE_NOT_FOUND", "MANIFEST_MALFORMED_YAML", "MANIFEST_INVALID_FORMAT",
// "MANIFEST_VALIDATION_ERROR" (details {"errors": [{"field", "message"}...]}),
// "PYPROJECT_NOT_FOUND", "PYPROJECT_MALFORMED_TOML" and "PYPROJECT_NO_PLUGIN_SECTION".
// Other failures pass unchanged: a path naming no regular file (a folder, a FIFO, a device), one
// that cannot be looked at (a link loop, a part longer than a folder takes) or an unreadable file
// (OSError), bytes that are not UTF-8 or a file over the size cap (ValueError), a
// `tool` or `korvel` entry that is not a table, or a manifest that is not a map (TypeError). The
// file reads block the caller.
//
//   auto manifest = korvel::plugins::parse_yaml_manifest("plugins/weather/plugin.yaml");
//   auto same = korvel::plugins::parse_pyproject_manifest("weather/pyproject.toml");
#pragma once

#include <cstddef>
#include <string>

#include "korvel/host/value.hpp"
#include "korvel/plugins/manifest.hpp"

namespace korvel::plugins {

struct ManifestReadOptions {
  // Largest manifest or project file read; a larger one is refused with a ValueError.
  std::size_t max_file_bytes = 1024 * 1024;
  // Deepest nesting of a manifest or project file, measured on its text before it is parsed: in
  // YAML the lists and maps; in TOML the parts of a table header and of a dotted key, and the
  // inline arrays and tables round a value, counted together. Deeper text raises the reader's
  // "MANIFEST_MALFORMED_YAML" or "PYPROJECT_MALFORMED_TOML" before it can exhaust the stack.
  std::size_t max_depth = 512;
};

// The manifest built from `data`, a map of field name to value (keys naming no field are
// dropped). Raises TypeError when `data` is not a map, "MANIFEST_VALIDATION_ERROR" when a field
// is invalid; that message names no file.
PluginManifest parse_manifest_dict(const Value& data);

// The manifest of the one YAML document of the file at `path` (safe types only, no tags).
PluginManifest parse_yaml_manifest(const std::string& path,
                                   const ManifestReadOptions& options = {});

// The manifest of the `[tool.korvel.plugin]` section of the TOML file at `path`; nothing else of
// the file is read. An absent or empty section raises "PYPROJECT_NO_PLUGIN_SECTION".
PluginManifest parse_pyproject_manifest(const std::string& path,
                                        const ManifestReadOptions& options = {});

}  // namespace korvel::plugins
