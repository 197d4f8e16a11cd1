#include "korvel/plugins/parser.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>

// The system's toml++ is a shared library; its exported CMake target passes these two macros as
// compile options, which would break the shared precompiled header, so they are set here instead.
#define TOML_HEADER_ONLY 0  // NOLINT(cppcoreguidelines-macro-usage)
#define TOML_SHARED_LIB 1   // NOLINT(cppcoreguidelines-macro-usage)
#include <toml++/toml.h>

#include "korvel/config/yaml.hpp"
#include "korvel/errors/base.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/path_status.hpp"
#include "korvel/host/text_file.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/plugins/errors.hpp"
#include "korvel/plugins/internal/toml_depth.hpp"

namespace korvel::plugins {
namespace {

Value validation_details(const ValidationError& failure) {
  Value entries = Value::array();
  for (const auto& error : failure.errors()) {
    entries.push_back(
        {{"field", errors::cleaned(error.path)}, {"message", errors::cleaned(error.message)}});
  }
  return {{"errors", std::move(entries)}};
}

template <typename T>
std::string printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

Value from_toml(const toml::node& node);

// toml++ keeps a table's keys sorted; the entries go back into the order the document wrote them,
// which `dependencies` and the other maps keep.
Value from_toml_table(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const toml::source_position& left = a.second->source().begin;
    const toml::source_position& right = b.second->source().begin;
    return std::pair(left.line, left.column) < std::pair(right.line, right.column);
  });
  Value out = Value::object();
  for (const auto& [key, value] : entries) out[std::string(key->str())] = from_toml(*value);
  return out;
}

Value from_toml(const toml::node& node) {
  if (const auto* table = node.as_table()) return from_toml_table(*table);
  if (const auto* array = node.as_array()) {
    Value out = Value::array();
    for (const auto& element : *array) out.push_back(from_toml(element));
    return out;
  }
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* integer = node.as_integer()) return integer->get();
  if (const auto* number = node.as_floating_point()) return number->get();
  if (const auto* flag = node.as_boolean()) return flag->get();
  // Dates and times have no Value kind: their TOML text stands in.
  if (const auto* date = node.as_date()) return printed(date->get());
  if (const auto* time = node.as_time()) return printed(time->get());
  if (const auto* date_time = node.as_date_time()) return printed(date_time->get());
  return nullptr;
}

// The entry `key` of `parent` when it is a table (null when absent); TypeError otherwise.
const toml::node* toml_entry(const toml::node* parent, std::string_view parent_name,
                             std::string_view key) {
  if (parent == nullptr) return nullptr;
  const auto* table = parent->as_table();
  if (table == nullptr) {
    throw TypeError(fmt::format("'{}' must be a table to hold '{}'", parent_name, key));
  }
  return table->get(key);
}

}  // namespace

PluginManifest parse_manifest_dict(const Value& data) {
  if (!data.is_object()) {
    throw TypeError(fmt::format("a manifest must be a map, got {}", host::type_name(data)));
  }
  try {
    return host::validate<PluginManifest>(data);
  } catch (const ValidationError& failure) {
    std::throw_with_nested(
        PluginManifestError(fmt::format("Manifest validation failed: {}", failure.what()),
                            "MANIFEST_VALIDATION_ERROR", validation_details(failure)));
  }
}

PluginManifest parse_yaml_manifest(const std::string& path, const ManifestReadOptions& options) {
  if (!std::filesystem::exists(host::path_status(path, "cannot read file"))) {
    throw PluginManifestError(fmt::format("Manifest file not found: {}", path),
                              "MANIFEST_FILE_NOT_FOUND");
  }
  const std::string text = host::read_utf8_file(path, options.max_file_bytes);
  Value document;
  try {
    document = config::yaml_loads(text, {.max_depth = options.max_depth});
  } catch (const ValueError& failure) {
    std::throw_with_nested(PluginManifestError(
        fmt::format("Malformed YAML in {}: {}", path, failure.what()), "MANIFEST_MALFORMED_YAML"));
  }
  if (!document.is_object()) {
    throw PluginManifestError(fmt::format("Manifest file {} must contain a YAML mapping", path),
                              "MANIFEST_INVALID_FORMAT");
  }
  return parse_manifest_dict(document);
}

PluginManifest parse_pyproject_manifest(const std::string& path,
                                        const ManifestReadOptions& options) {
  if (!std::filesystem::exists(host::path_status(path, "cannot read file"))) {
    throw PluginManifestError(fmt::format("pyproject.toml not found: {}", path),
                              "PYPROJECT_NOT_FOUND");
  }
  const std::string text = host::read_utf8_file(path, options.max_file_bytes);
  try {
    internal::check_toml_depth(text, options.max_depth);
  } catch (const ValueError& failure) {
    std::throw_with_nested(PluginManifestError(
        fmt::format("Malformed TOML in {}: {}", path, failure.what()), "PYPROJECT_MALFORMED_TOML"));
  }
  toml::table document;
  try {
    document = toml::parse(text, path);
  } catch (const toml::parse_error& failure) {
    const toml::source_position& at = failure.source().begin;
    std::throw_with_nested(
        PluginManifestError(fmt::format("Malformed TOML in {}: {} (line {}, column {})", path,
                                        failure.description(), at.line, at.column),
                            "PYPROJECT_MALFORMED_TOML"));
  }
  const toml::node* tool = document.get("tool");
  const toml::node* korvel = toml_entry(tool, "tool", "korvel");
  const toml::node* plugin = toml_entry(korvel, "korvel", "plugin");
  const Value section = plugin != nullptr ? from_toml(*plugin) : Value(nullptr);
  if (!host::truthy(section)) {
    throw PluginManifestError(fmt::format("No [tool.korvel.plugin] section in {}", path),
                              "PYPROJECT_NO_PLUGIN_SECTION");
  }
  return parse_manifest_dict(section);
}

}  // namespace korvel::plugins
