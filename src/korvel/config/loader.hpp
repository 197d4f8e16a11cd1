// Loading the configuration: one optional YAML or JSON file, then KORVEL_ environment overrides.
//
// `load()` reads the file (no path, an empty path or a missing file mean an empty map; the
// suffix, compared case-sensitively, picks the format: ".yaml"/".yml" is one YAML document, an
// empty one meaning an empty map; ".json" is JSON; any other suffix is read and ignored). It then
// takes every environment variable whose name starts with the prefix and whose rest, lower-cased,
// names a top-level field of `Config`; its value is typed as true ("true", "1", "yes"), false
// ("false", "0", "no"), an integer, a float, else text, and replaces the file's entry of that key
// whole. The merged map's unhonoured parts are logged (honesty.hpp), top-level keys that are not
// fields are dropped, and the rest is validated into a `Config`. Files and the values of the
// variables taken are read as UTF-8.
//
//   korvel::config::ConfigLoader loader("config/korvel.yaml");
//   korvel::config::Config config = loader.load();   // KORVEL_DEBUG=yes -> config.debug
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "korvel/config/base.hpp"
#include "korvel/config/yaml.hpp"

namespace korvel::config {

struct LoaderOptions {
  // Caps on the depth and size of the YAML document as built, aliases expanded.
  YamlLimits yaml{};
  // Largest configuration file read, in bytes: a larger one (or an endless source) is refused.
  std::size_t max_file_bytes = std::size_t{64} << 20;
};

class ConfigLoader {
 public:
  // Stores the arguments; does no I/O and never fails.
  explicit ConfigLoader(std::optional<std::string> config_path = std::nullopt,
                        std::string env_prefix = "KORVEL_", LoaderOptions options = {});

  // Reads the file and the environment afresh and returns a new Config.
  //
  // Raises errors::ConfigValidationError (code "CONFIG_VALIDATION_ERROR", the validation
  // failure's text as message, the failure nested as its cause, secrets in both hidden) when the
  // merged map does not validate. Failures before validation reach the caller unchanged: a path
  // that names no regular file or cannot be looked at (a link loop, a part longer than a folder
  // takes) or a file that cannot be read (OSError), a file above
  // `LoaderOptions.max_file_bytes` (ValueError), bytes that are not UTF-8 in the file or in a
  // variable taken (ValueError; a variable's error names it), a YAML or JSON syntax error
  // (ValueError), and a document whose top level is not a map (TypeError).
  Config load() const;

 private:
  Value load_file() const;
  Value load_env() const;

  std::optional<std::string> config_path_;
  std::string env_prefix_;
  LoaderOptions options_;
};

}  // namespace korvel::config
