#include "korvel/plugins/validator.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::plugins {

namespace internal {

SemVer parse_engine_semver(std::string_view version) {
  std::int64_t numbers[3] = {0, 0, 0};
  std::size_t start = 0;
  for (std::size_t index = 0; index < 3; ++index) {
    if (start > version.size()) throw host::IndexError("list index out of range");
    const std::size_t dot = version.find('.', start);
    const std::string_view part =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    numbers[index] = version_part(part);
    start = dot == std::string_view::npos ? version.size() + 1 : dot + 1;
  }
  return {numbers[0], numbers[1], numbers[2]};
}

}  // namespace internal

ManifestValidationResult validate_manifest(const PluginManifest& manifest,
                                           std::string_view version) {
  std::vector<std::string> errors;
  const SemVer engine = internal::parse_engine_semver(version);
  if (engine < internal::parse_engine_semver(manifest.min_version)) {
    errors.push_back("min_version " + manifest.min_version + " is higher than engine version " +
                     std::string(version));
  }
  if (manifest.max_version && engine > internal::parse_engine_semver(*manifest.max_version)) {
    errors.push_back("max_version " + *manifest.max_version + " is lower than engine version " +
                     std::string(version));
  }
  return {errors.empty(), std::move(errors)};
}

}  // namespace korvel::plugins
