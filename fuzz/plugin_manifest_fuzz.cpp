// Plugin manifests and version constraints from outside. The first byte picks the reader:
// 't' a project file's plugin section, 'j' a JSON map handed to the map reader, 'c' a version
// and a constraint separated by a NUL byte, anything else a YAML manifest file. A manifest either
// reads, and rebuilds unchanged from its plain-data form, or raises one of the readers'
// documented errors; a constraint is either decided or refused with a ValueError.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/record.hpp"
#include "korvel/plugins/dependency.hpp"
#include "korvel/plugins/errors.hpp"
#include "korvel/plugins/parser.hpp"

namespace {

std::filesystem::path scratch_file(const char* suffix) {
  return std::filesystem::temp_directory_path() /
         ("korvel_plugin_manifest_fuzz_" + std::to_string(::getpid()) + suffix);
}

korvel::plugins::PluginManifest read_file(char form, std::string_view content) {
  const auto path = scratch_file(form == 't' ? ".toml" : ".yaml");
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  struct Remove {
    const std::filesystem::path& path;
    ~Remove() { std::filesystem::remove(path); }
  } remove{path};
  return form == 't' ? korvel::plugins::parse_pyproject_manifest(path.string())
                     : korvel::plugins::parse_yaml_manifest(path.string());
}

void read_manifest(char form, std::string_view content) {
  korvel::plugins::PluginManifest manifest;
  try {
    manifest = form == 'j' ? korvel::plugins::parse_manifest_dict(korvel::host::json_loads(content))
                           : read_file(form, content);
  } catch (const korvel::plugins::PluginManifestError&) {
    return;
  } catch (const korvel::host::ValueError&) {  // not UTF-8, not JSON, over the size cap
    return;
  } catch (const korvel::host::TypeError&) {  // not a map, or a section that is no table
    return;
  }
  const korvel::Value plain = korvel::host::to_value(manifest);
  const auto rebuilt = korvel::plugins::parse_manifest_dict(plain);
  if (korvel::host::to_value(rebuilt).dump() != plain.dump()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char form = static_cast<char>(data[0]);
  const std::string_view rest = korvel::fuzz::as_text(data + 1, size - 1);
  if (form == 'c') {
    const auto [version, constraint] = korvel::fuzz::split_at_nul(rest);
    try {
      korvel::plugins::check_version_constraint(version, constraint);
    } catch (const korvel::host::ValueError&) {
    }
    return 0;
  }
  read_manifest(form, rest);
  return 0;
}
