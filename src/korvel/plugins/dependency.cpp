#include "korvel/plugins/dependency.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <queue>
#include <string>
#include <tuple>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::plugins {
namespace {

// The position of `c` in `text` from `start`, or npos. Versions and constraints are a few
// characters long, where a plain loop beats a call into the library's search.
std::size_t find_char(std::string_view text, char c, std::size_t start = 0) {
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == c) return i;
  }
  return std::string_view::npos;
}

std::int64_t integer_part(std::string_view text) { return internal::version_part(text); }

// An ASCII character that is not whitespace: nothing to strip before (or after) it.
bool plain(char c) {
  return static_cast<unsigned char>(c) < 0x80 &&
         !host::unicode::isspace(static_cast<char32_t>(static_cast<unsigned char>(c)));
}

bool ascii_space(char c) {
  return static_cast<unsigned char>(c) < 0x80 &&
         host::unicode::isspace(static_cast<char32_t>(static_cast<unsigned char>(c)));
}

// `text` without surrounding whitespace. ASCII whitespace (the usual case) is cut in place; only
// text that ends in other bytes (a space of another script, perhaps) is copied to be stripped.
std::string_view stripped(std::string_view text, std::string& storage) {
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  if (text.empty() || (plain(text.front()) && plain(text.back()))) return text;
  storage = host::unicode::strip(text);
  return storage;
}

// The first `limit` fields of `text` split at '.', and how many fields there are in all.
std::size_t split_fields(std::string_view text, std::string_view* fields, std::size_t limit) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = find_char(text, '.', start);
    const std::string_view field =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count < limit) fields[count] = field;
    ++count;
    if (dot == std::string_view::npos) return count;
    start = dot + 1;
  }
}

std::size_t utf8_length_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  return start > 0 ? end - (start - 1) : 0;
}

// The version an operator constraint compares with: `rest` (the text after the operator) without
// its leading whitespace, as "\s*(.+)$" reads it. nullopt when that pattern does not match: the
// remainder would be empty, or holds a line break other than a final one.
std::optional<std::string_view> operator_operand(std::string_view rest) {
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  const std::size_t skipped =
      rest.empty() || plain(rest.front()) ? 0 : rest.size() - host::unicode::lstrip(rest).size();
  std::string_view operand = rest.substr(skipped);
  if (operand.empty()) {
    // The pattern gives the last whitespace character back to the operand, unless it is a
    // line break (which "." does not match).
    const std::size_t length = utf8_length_before(rest, skipped);
    if (length == 0 || rest[skipped - length] == '\n') return std::nullopt;
    operand = rest.substr(skipped - length, length);
  }
  if (find_char(operand, '\n') != std::string_view::npos) return std::nullopt;
  return operand;
}

// `op` is one of the operators below.
bool compare(std::string_view op, const SemVer& version, const SemVer& target) {
  if (op[0] == '>') return op.size() == 2 ? version >= target : version > target;
  if (op[0] == '<') return op.size() == 2 ? version <= target : version < target;
  return version == target;
}

constexpr std::string_view kOperators[] = {">=", "<=", "==", ">", "<"};

struct OperatorMatch {
  std::string_view op;
  std::string_view operand;
};

// The operators are tried in this order, and one whose remainder does not fit moves on to the
// next: ">=" alone reads as ">" with the operand "=".
std::optional<OperatorMatch> match_operator(std::string_view constraint) {
  for (const std::string_view op : kOperators) {
    if (constraint.size() < op.size() || constraint[0] != op[0] ||
        (op.size() == 2 && constraint[1] != op[1])) {
      continue;
    }
    if (const auto operand = operator_operand(constraint.substr(op.size()))) {
      return OperatorMatch{op, *operand};
    }
  }
  return std::nullopt;
}

// A version of two or three parts of plain ASCII digits ("1.4.2", "10.0"), the usual form,
// read in one pass; nullopt for anything else, which the full reading decides.
std::optional<SemVer> plain_semver(std::string_view text) {
  std::int64_t first = 0;
  std::int64_t second = 0;
  std::int64_t value = 0;
  std::size_t dots = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (++digits > 18) return std::nullopt;  // may not fit: the full reading decides
      value = value * 10 + (c - '0');
    } else if (c == '.' && digits > 0 && dots < 2) {
      (dots++ == 0 ? first : second) = value;
      value = 0;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || dots == 0) return std::nullopt;
  return dots == 1 ? SemVer{first, value, 0} : SemVer{first, second, value};
}

SemVer read_semver(std::string_view version) {
  if (const auto plain_version = plain_semver(version)) return *plain_version;
  std::string_view parts[3];
  const std::size_t count = split_fields(version, parts, 3);
  if (count == 2) parts[2] = "0";
  if (count != 2 && count != 3) {
    throw host::ValueError("Invalid semver: " + std::string(version));
  }
  return {integer_part(parts[0]), integer_part(parts[1]), integer_part(parts[2])};
}

bool satisfies(std::string_view version, std::string_view constraint);

bool check_list(std::string_view version, std::string_view constraint) {
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = find_char(constraint, ',', start);
    const std::string_view piece = constraint.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::string storage;
    if (!satisfies(version, stripped(piece, storage))) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool satisfies(std::string_view version, std::string_view constraint) {
  if (constraint.empty() || (constraint.size() == 1 && constraint[0] == '*')) return true;
  const SemVer parsed = read_semver(version);
  if (find_char(constraint, ',') != std::string_view::npos) return check_list(version, constraint);
  if (constraint.front() == '~') {
    std::string_view fields[2];
    const std::size_t count = split_fields(constraint.substr(1), fields, 2);
    const std::int64_t major = integer_part(fields[0]);
    const std::int64_t minor = count >= 2 ? integer_part(fields[1]) : 0;
    // M.m.0 <= V < M.(m+1).0, written so that no bound overflows.
    return std::get<0>(parsed) == major && std::get<1>(parsed) == minor;
  }
  if (constraint.front() == '^') {
    std::string_view fields[1];
    split_fields(constraint.substr(1), fields, 1);
    // M.0.0 <= V < (M+1).0.0, written so that no bound overflows.
    return std::get<0>(parsed) == integer_part(fields[0]);
  }
  if (const auto match = match_operator(constraint)) {
    return compare(match->op, parsed, read_semver(match->operand));
  }
  return version == constraint;
}

}  // namespace

namespace internal {

std::int64_t version_part(std::string_view text) {
  // Up to 18 plain digits cannot overflow and read the same by the host's rule (leading zeros
  // included); everything else (signs, spaces, underscores, other digits, errors) takes the rule.
  if (!text.empty() && text.size() <= 18) {
    std::int64_t value = 0;
    bool digits = true;
    for (const char c : text) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (digits) return value;
  }
  return host::py_int(host::Value(std::string(text)));
}

std::string missing_dependency_text(std::string_view plugin, std::string_view dependency) {
  return fmt::format("Plugin '{}' requires missing '{}'", plugin, dependency);
}

}  // namespace internal

SemVer parse_semver(std::string_view version) { return read_semver(version); }

bool check_version_constraint(std::string_view version, std::string_view constraint) {
  return satisfies(version, constraint);
}

CircularDependencyError::CircularDependencyError(const std::vector<std::string>& cycle)
    : PluginError(fmt::format("Circular dependency: {}", fmt::join(cycle, " -> ")),
                  "CIRCULAR_DEPENDENCY", {{"cycle", errors::cleaned(cycle)}}) {}

void DependencyGraph::add_plugin(const PluginManifest& manifest) {
  add_plugin(std::make_shared<const PluginManifest>(manifest));
}

void DependencyGraph::add_plugin(std::shared_ptr<const PluginManifest> manifest) {
  if (!manifest) throw host::TypeError("DependencyGraph::add_plugin needs a manifest, got null");
  Node node{.name = manifest->name,
            .priority = static_cast<std::int64_t>(manifest->priority),
            .dependencies = manifest->dependencies.keys(),
            .manifest = std::move(manifest)};
  const auto [at, added] =
      position_.try_emplace(node.name, static_cast<std::uint32_t>(nodes_.size()));
  if (added) {
    nodes_.push_back(std::move(node));
  } else {
    nodes_[at->second] = std::move(node);
  }
}

const PluginManifest* DependencyGraph::find(const std::string& name) const {
  const auto it = position_.find(name);
  return it == position_.end() ? nullptr : nodes_[it->second].manifest.get();
}

namespace {

// Why `version` of `dependency` does not do for `name`'s `constraint`, or none when it does. A
// constraint or version that cannot be read is the requiring plugin's problem alone.
std::optional<std::string> unmet_constraint(const std::string& name, const std::string& dependency,
                                            const std::string& constraint,
                                            const std::string& version) {
  try {
    if (check_version_constraint(version, constraint)) return std::nullopt;
  } catch (const host::ValueError& error) {
    return fmt::format("Plugin '{}' requires '{}' {}, which cannot be checked against {}: {}", name,
                       dependency, constraint, version, error.what());
  }
  return fmt::format("Plugin '{}' requires '{}' {}, but found {}", name, dependency, constraint,
                     version);
}

}  // namespace

DependencyValidationResult DependencyGraph::validate() const {
  std::vector<std::string> errors;
  std::vector<std::string> requirers;
  for (const Node& node : nodes_) {
    const std::string& name = node.name;
    for (const auto& [dependency, constraint] : node.manifest->dependencies) {
      const PluginManifest* found = find(dependency);
      if (found == nullptr) {
        errors.push_back(internal::missing_dependency_text(name, dependency));
        requirers.push_back(name);
      } else if (std::optional<std::string> unmet =
                     unmet_constraint(name, dependency, constraint, found->version)) {
        errors.push_back(std::move(*unmet));
        requirers.push_back(name);
      }
    }
  }
  const bool valid = errors.empty();
  return {valid, std::move(errors), std::move(requirers)};
}

// Each plugin's registered dependencies (in declared order) as positions in registration order,
// in one flat list.
struct DependencyGraph::Adjacency {
  std::vector<std::uint32_t> offsets;  // plugin i's dependencies: targets[offsets[i], offsets[i+1])
  std::vector<std::uint32_t> targets;

  std::size_t size() const { return offsets.size() - 1; }
};

DependencyGraph::Adjacency DependencyGraph::adjacency() const {
  Adjacency graph;
  graph.offsets.reserve(nodes_.size() + 1);
  graph.offsets.push_back(0);
  for (const Node& node : nodes_) {
    for (const std::string& dependency : node.dependencies) {
      if (const auto it = position_.find(dependency); it != position_.end()) {
        graph.targets.push_back(it->second);
      }
    }
    graph.offsets.push_back(static_cast<std::uint32_t>(graph.targets.size()));
  }
  return graph;
}

namespace {

enum class Colour : std::uint8_t { WHITE, GRAY, BLACK };

// Depth-first search with an explicit stack (chains of any length), visiting dependencies in
// declared order; the cycle closes at the first gray plugin met.
template <class Graph>
std::optional<std::vector<std::uint32_t>> find_cycle(const Graph& graph) {
  const std::size_t count = graph.size();
  std::vector<Colour> colour(count, Colour::WHITE);
  std::vector<std::uint32_t> path;
  std::vector<std::uint32_t> path_position(count, 0);
  struct Frame {
    std::uint32_t node;
    std::uint32_t next;  // position in `targets` of the next dependency to visit
  };
  std::vector<Frame> stack;
  const auto enter = [&](std::uint32_t node) {
    colour[node] = Colour::GRAY;
    path_position[node] = static_cast<std::uint32_t>(path.size());
    path.push_back(node);
    stack.push_back({node, graph.offsets[node]});
  };
  for (std::uint32_t root = 0; root < count; ++root) {
    if (colour[root] != Colour::WHITE) continue;
    enter(root);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == graph.offsets[frame.node + 1]) {
        colour[frame.node] = Colour::BLACK;
        path.pop_back();
        stack.pop_back();
        continue;
      }
      const std::uint32_t dependency = graph.targets[frame.next++];
      if (colour[dependency] == Colour::GRAY) {
        std::vector<std::uint32_t> cycle(path.begin() + path_position[dependency], path.end());
        cycle.push_back(dependency);
        return cycle;
      }
      if (colour[dependency] == Colour::WHITE) enter(dependency);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> DependencyGraph::names_at(
    const std::vector<std::uint32_t>& positions) const {
  std::vector<std::string> out;
  out.reserve(positions.size());
  for (const std::uint32_t position : positions) out.push_back(nodes_[position].name);
  return out;
}

std::optional<std::vector<std::string>> DependencyGraph::detect_cycles() const {
  const Adjacency graph = adjacency();
  const auto cycle = find_cycle(graph);
  if (!cycle) return std::nullopt;
  return names_at(*cycle);
}

std::vector<std::string> DependencyGraph::topological_sort() const {
  const Adjacency graph = adjacency();
  if (const auto cycle = find_cycle(graph)) {
    throw CircularDependencyError(names_at(*cycle));
  }

  // Who depends on each plugin, in the same flat form, in registration order of the dependents.
  const std::size_t count = graph.size();
  std::vector<std::uint32_t> in_degree(count, 0);
  std::vector<std::uint32_t> dependent_offsets(count + 1, 0);
  for (const std::uint32_t dependency : graph.targets) ++dependent_offsets[dependency + 1];
  for (std::size_t i = 0; i < count; ++i) dependent_offsets[i + 1] += dependent_offsets[i];
  std::vector<std::uint32_t> dependents(graph.targets.size());
  std::vector<std::uint32_t> fill(dependent_offsets.begin(), dependent_offsets.end() - 1);
  for (std::uint32_t plugin = 0; plugin < count; ++plugin) {
    for (std::uint32_t e = graph.offsets[plugin]; e < graph.offsets[plugin + 1]; ++e) {
      dependents[fill[graph.targets[e]]++] = plugin;
      ++in_degree[plugin];
    }
  }
  // Ready plugins by (priority, order of becoming ready): the same picks as re-sorting a FIFO
  // queue stably by priority before each one.
  struct Ready {
    std::int64_t priority;
    std::uint32_t entered;
    std::uint32_t plugin;
    bool operator>(const Ready& other) const {
      return priority != other.priority ? priority > other.priority : entered > other.entered;
    }
  };
  std::priority_queue<Ready, std::vector<Ready>, std::greater<>> ready;
  std::uint32_t entered = 0;
  for (std::uint32_t plugin = 0; plugin < count; ++plugin) {
    if (in_degree[plugin] == 0) ready.push({nodes_[plugin].priority, entered++, plugin});
  }
  std::vector<std::string> order;
  order.reserve(count);
  while (!ready.empty()) {
    const std::uint32_t plugin = ready.top().plugin;
    ready.pop();
    order.push_back(nodes_[plugin].name);
    for (std::uint32_t e = dependent_offsets[plugin]; e < dependent_offsets[plugin + 1]; ++e) {
      const std::uint32_t dependent = dependents[e];
      if (--in_degree[dependent] == 0) {
        ready.push({nodes_[dependent].priority, entered++, dependent});
      }
    }
  }
  return order;
}

}  // namespace korvel::plugins
