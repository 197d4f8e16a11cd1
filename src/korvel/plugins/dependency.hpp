// Plugin versions, the constraints plugins place on each other's versions, and the dependency
// graph that checks and orders a set of manifests.
//
// A version is "major.minor.patch" (a missing patch reads as 0), compared as a triple of
// integers. A constraint is "*" or empty (anything), "~M.m" (M.m.0 up to, not including,
// M.(m+1).0), "^M" (M.0.0 up to, not including, (M+1).0.0; only the major counts), an operator
// ">=", "<=", "==", ">" or "<" followed by a version, several of these joined by ",", or else a
// text the version must equal exactly. Pre-release and build suffixes are not part of it.
//
//   korvel::plugins::parse_semver("1.2");                             // {1, 2, 0}
//   korvel::plugins::check_version_constraint("1.4.2", "^1.9.9");     // true
//   korvel::plugins::check_version_constraint("1.4.2", ">=1.0.0, <2.0.0");  // true
//
// `DependencyGraph` holds manifests by name in registration order. `validate` reports every
// missing or mismatched dependency as a text naming the plugins between single quotes;
// `detect_cycles` gives the first cycle met; `topological_sort` orders every plugin after the
// plugins it requires, taking among the ready ones the lowest priority value first, then the one
// ready first. Dependencies on unregistered plugins are reported by `validate` and otherwise
// ignored; optional dependencies take no part.
//
//   korvel::plugins::DependencyGraph graph;
//   for (const auto& manifest : manifests) graph.add_plugin(manifest);
//   if (auto result = graph.validate(); !result.is_valid) report(result.errors);
//   auto order = graph.topological_sort();  // throws CircularDependencyError on a cycle
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/hash_tables.hpp"
#include "korvel/plugins/errors.hpp"
#include "korvel/plugins/manifest.hpp"

namespace korvel::plugins {

using SemVer = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// The triple `version` names. ValueError "Invalid semver: <version>" unless it has two or three
// dot-separated parts; a part that is not an integer (by the host's integer text rule, so
// surrounding whitespace, a sign and leading zeros are taken) is the integer reader's
// ValueError.
SemVer parse_semver(std::string_view version);

// Whether `version` satisfies `constraint`. ValueError when a part that has to be read is not a
// version or an integer; the pieces of a "," list are decided in order and the first false one
// ends the check, so pieces after it are not read.
bool check_version_constraint(std::string_view version, std::string_view constraint);

namespace internal {
// One version part by the host's integer text rule: ValueError for what that rule refuses.
std::int64_t version_part(std::string_view text);
// "Plugin 'a' requires missing 'b'".
std::string missing_dependency_text(std::string_view plugin, std::string_view dependency);
}  // namespace internal

// `requirers[i]` is the plugin whose declaration `errors[i]` reports: the texts name two plugins,
// and a plugin name may occur inside another.
struct DependencyValidationResult {
  bool is_valid = false;
  std::vector<std::string> errors{};
  std::vector<std::string> requirers{};

  bool operator==(const DependencyValidationResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(DependencyValidationResult, (), (is_valid, errors, requirers))

// The plugins listed in `cycle` (each requiring the next, the last repeating the first) require
// each other. "Circular dependency: a -> b -> a", code "CIRCULAR_DEPENDENCY",
// details {"cycle": [...]}.
class CircularDependencyError : public PluginError {
 public:
  explicit CircularDependencyError(const std::vector<std::string>& cycle);
  std::string_view class_name() const noexcept override { return "CircularDependencyError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(CircularDependencyError);
  }
};

class DependencyGraph {
 public:
  // Keeps `manifest` under its name; a name registered again takes the new manifest and keeps
  // its first position. The first form keeps a copy, the second shares the manifest (it must not
  // change while the graph is used; TypeError for null).
  void add_plugin(const PluginManifest& manifest);
  void add_plugin(std::shared_ptr<const PluginManifest> manifest);

  // Every missing dependency ("Plugin 'a' requires missing 'b'"), every unsatisfied constraint
  // ("Plugin 'a' requires 'b' >=2.0.0, but found 1.4.0") and every constraint that cannot be
  // checked against the version found, one of the two being unreadable ("Plugin 'a' requires
  // 'b' >=2, which cannot be checked against 1.4.0: <the reader's message>"), plugins in
  // registration order, entries in declared order. Never raises; cycles are not reported here.
  DependencyValidationResult validate() const;

  // The first cycle met searching from each plugin in registration order, beginning at the
  // plugin where it closes and ending with that plugin again; nullopt when there is none.
  std::optional<std::vector<std::string>> detect_cycles() const;

  // Every registered name in load order. Raises CircularDependencyError (with the cycle of
  // `detect_cycles`) before ordering anything when there is a cycle.
  std::vector<std::string> topological_sort() const;

 private:
  // What ordering reads of one plugin, kept together so that a sort walks compact memory.
  struct Node {
    std::string name;
    std::int64_t priority = 0;
    std::vector<std::string> dependencies;  // declared order
    std::shared_ptr<const PluginManifest> manifest;
  };
  struct Adjacency;

  Adjacency adjacency() const;
  const PluginManifest* find(const std::string& name) const;
  std::vector<std::string> names_at(const std::vector<std::uint32_t>& positions) const;

  std::vector<Node> nodes_;  // registration order
  host::FlatHashMap<std::string, std::uint32_t> position_;
};

}  // namespace korvel::plugins
