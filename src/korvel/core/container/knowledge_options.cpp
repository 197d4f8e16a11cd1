#include "korvel/core/container/knowledge_options.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::core {

Value knowledge_options(const Value& section) {
  if (section.is_null()) return Value::object();
  if (!section.is_object()) {
    throw host::TypeError(
        fmt::format("config.knowledge must be a map, got {}", host::type_name(section)));
  }
  const Value* options = host::find_key(section, "options");
  if (!options || options->is_null()) return Value::object();
  if (!options->is_object()) {
    throw host::TypeError(
        fmt::format("config.knowledge.options must be a map, got {}", host::type_name(*options)));
  }
  return *options;
}

std::string graph_db_path(const Value& options) {
  const Value* path = host::find_key(options, "graph_db_path");
  if (!path || path->is_null()) return {};
  if (!path->is_string()) {
    throw host::TypeError(fmt::format(
        "config.knowledge.options['graph_db_path'] must be text, got {}", host::type_name(*path)));
  }
  return path->get<std::string>();
}

std::string derive_community_db_path(std::string_view graph_db_path) {
  std::string_view path = graph_db_path;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    throw host::ValueError(
        fmt::format("graph database path {} has no file name", host::repr_string(graph_db_path)));
  }
  // The suffix starts at the last dot, unless that dot opens or closes the name.
  const std::size_t dot = name.rfind('.');
  const bool has_suffix = dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
  const std::string_view stem = has_suffix ? name.substr(0, dot) : name;
  const std::string_view suffix = has_suffix ? name.substr(dot) : std::string_view();
  return fmt::format("{}{}_communities{}", directory, stem, suffix);
}

}  // namespace korvel::core
