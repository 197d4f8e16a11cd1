#include "korvel/plugins/validator.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::plugins {
namespace {

PluginManifest bounded(std::string min_version, std::optional<std::string> max_version) {
  PluginManifest manifest;
  manifest.min_version = std::move(min_version);
  manifest.max_version = std::move(max_version);
  return manifest;
}

TEST(ValidateManifest, AdmitsEngineVersionsWithinInclusiveBounds) {
  struct Row {
    std::string engine;
    std::string min_version;
    std::optional<std::string> max_version;
    std::vector<std::string> errors;
  };
  for (const Row& row : std::vector<Row>{
           {"1.0.0", "1.0.0", std::nullopt, {}},
           {"1.0.0",
            "1.0.1",
            std::nullopt,
            {"min_version 1.0.1 is higher than engine version 1.0.0"}},
           {"2.0.0", "1.0.0", "2.0.0", {}},
           {"2.0.1", "1.0.0", "2.0.0", {"max_version 2.0.0 is lower than engine version 2.0.1"}},
           {"1.10.0", "1.9.0", std::nullopt, {}},
           {"2.0.0",
            "3.0.0",
            "1.0.0",
            {"min_version 3.0.0 is higher than engine version 2.0.0",
             "max_version 1.0.0 is lower than engine version 2.0.0"}},
           {"1.2.3.9", "1.0.0", "1.2.3", {}},
           {"1.0.0", "1.0.0.7", std::nullopt, {}},
           {"1.0.0",
            "1.0.1.7",
            std::nullopt,
            {"min_version 1.0.1.7 is higher than engine version 1.0.0"}},
       }) {
    SCOPED_TRACE(row.engine + " in " + row.min_version + ".." + row.max_version.value_or("none"));
    EXPECT_EQ(validate_manifest(bounded(row.min_version, row.max_version), row.engine),
              (ManifestValidationResult{row.errors.empty(), row.errors}));
  }
}

TEST(ValidateManifest, RaisesOnVersionsThatDoNotRead) {
  EXPECT_THROW(validate_manifest(bounded("1.0.0", std::nullopt), "1.2"), host::IndexError);
  EXPECT_THROW(validate_manifest(bounded("1.2", std::nullopt), "1.0.0"), host::IndexError);
  EXPECT_THROW(validate_manifest(bounded("1.0.0", "2.0.0-rc1"), "1.0.0"), host::ValueError);
  EXPECT_TRUE(validate_manifest(bounded("1.0.0", std::nullopt), "9.0.0").is_valid);
  // The engine version is read before the manifest.
  EXPECT_THROW(validate_manifest(bounded("1.2", std::nullopt), "x.y"), host::ValueError);
  for (const char* text : {"1.2.3-beta", "1.2.x", "", "x.y", "1."}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(internal::parse_engine_semver(text), host::ValueError);
  }
  EXPECT_EQ(internal::parse_engine_semver("01.2.3.4"), (SemVer{1, 2, 3}));
}

}  // namespace
}  // namespace korvel::plugins
