// Whether a plugin's manifest admits the running engine's version.
//
// The engine version must lie within the manifest's `min_version` and, when given,
// `max_version`, both inclusive, compared as (major, minor, patch) integers; parts after the
// third are ignored. Each violated bound gives one message, the minimum's first. A version that
// cannot be read is an error, not a message.
//
//   auto result = korvel::plugins::validate_manifest(manifest, "1.4.0");
//   if (!result.is_valid) show(result.errors.front());
//   // "min_version 2.0.0 is higher than engine version 1.4.0"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/plugins/dependency.hpp"
#include "korvel/plugins/manifest.hpp"

namespace korvel::plugins {

struct ManifestValidationResult {
  bool is_valid = false;
  std::vector<std::string> errors{};

  bool operator==(const ManifestValidationResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(ManifestValidationResult, (), (is_valid, errors))

// Checks the engine `version` against the manifest's bounds. The engine version is read first,
// then `min_version`, then a present `max_version`; a text that does not read raises (ValueError
// for a part that is no integer, IndexError for fewer than three parts) and gives no result.
ManifestValidationResult validate_manifest(const PluginManifest& manifest,
                                           std::string_view version);

namespace internal {
// The first three dot-separated parts of `version` as integers; further parts are ignored.
// ValueError for a part that is no integer (read before the count is checked), IndexError for
// fewer than three parts.
SemVer parse_engine_semver(std::string_view version);
}  // namespace internal

}  // namespace korvel::plugins
