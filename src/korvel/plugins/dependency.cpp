#include "korvel/plugins/dependency.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <queue>
#include <string>
#include <tuple>
#include <unordered_map>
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

std::int64_t integer_part(std::string_view text) {
  // Plain ASCII digits, the usual part, read at once; 18 of them cannot overflow. Anything else
  // (signs, whitespace, underscores, other scripts' digits, long parts) takes the full rule.
  if (!text.empty() && text.size() <= 18 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t number = 0;
    for (const char c : text) number = number * 10 + (c - '0');
    return number;
  }
  return host::py_int(host::Value(std::string(text)));
}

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

SemVer parse_semver(std::string_view version) { return read_semver(version); }

bool check_version_constraint(std::string_view version, std::string_view constraint) {
  return satisfies(version, constraint);
}

CircularDependencyError::CircularDependencyError(const std::vector<std::string>& cycle)
    : PluginError(fmt::format("Circular dependency: {}", fmt::join(cycle, " -> ")),
                  "CIRCULAR_DEPENDENCY", {{"cycle", errors::cleaned(cycle)}}) {}

void DependencyGraph::add_plugin(const PluginManifest& manifest) {
  plugins_.insert_or_assign(manifest.name, manifest);
}

DependencyValidationResult DependencyGraph::validate() const {
  std::vector<std::string> errors;
  for (const auto& [name, manifest] : plugins_) {
    for (const auto& [dependency, constraint] : manifest.dependencies) {
      const PluginManifest* found = plugins_.get(dependency);
      if (found == nullptr) {
        errors.push_back(fmt::format("Plugin '{}' requires missing '{}'", name, dependency));
      } else if (!check_version_constraint(found->version, constraint)) {
        errors.push_back(fmt::format("Plugin '{}' requires '{}' {}, but found {}", name, dependency,
                                     constraint, found->version));
      }
    }
  }
  const bool valid = errors.empty();
  return {valid, std::move(errors)};
}

std::vector<std::vector<std::size_t>> DependencyGraph::registered_dependencies() const {
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(plugins_.size());
  for (const auto& [name, manifest] : plugins_) position.emplace(name, position.size());
  std::vector<std::vector<std::size_t>> edges;
  edges.reserve(plugins_.size());
  for (const auto& [name, manifest] : plugins_) {
    auto& out = edges.emplace_back();
    for (const auto& [dependency, constraint] : manifest.dependencies) {
      if (const auto it = position.find(dependency); it != position.end()) {
        out.push_back(it->second);
      }
    }
  }
  return edges;
}

namespace {

enum class Colour : std::uint8_t { WHITE, GRAY, BLACK };

// Depth-first search with an explicit stack (chains of any length), visiting dependencies in
// declared order; the cycle closes at the first gray plugin met.
std::optional<std::vector<std::size_t>> find_cycle(
    const std::vector<std::vector<std::size_t>>& edges) {
  std::vector<Colour> colour(edges.size(), Colour::WHITE);
  std::vector<std::size_t> path;
  std::vector<std::size_t> path_position(edges.size(), 0);
  struct Frame {
    std::size_t node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  for (std::size_t root = 0; root < edges.size(); ++root) {
    if (colour[root] != Colour::WHITE) continue;
    colour[root] = Colour::GRAY;
    path_position[root] = path.size();
    path.push_back(root);
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == edges[frame.node].size()) {
        colour[frame.node] = Colour::BLACK;
        path.pop_back();
        stack.pop_back();
        continue;
      }
      const std::size_t dependency = edges[frame.node][frame.next++];
      if (colour[dependency] == Colour::GRAY) {
        std::vector<std::size_t> cycle(path.begin() + path_position[dependency], path.end());
        cycle.push_back(dependency);
        return cycle;
      }
      if (colour[dependency] == Colour::WHITE) {
        colour[dependency] = Colour::GRAY;
        path_position[dependency] = path.size();
        path.push_back(dependency);
        stack.push_back({dependency, 0});
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> DependencyGraph::detect_cycles() const {
  const auto cycle = find_cycle(registered_dependencies());
  if (!cycle) return std::nullopt;
  const std::vector<std::string> keys = plugins_.keys();
  std::vector<std::string> names;
  names.reserve(cycle->size());
  for (const std::size_t position : *cycle) names.push_back(keys[position]);
  return names;
}

std::vector<std::string> DependencyGraph::topological_sort() const {
  const auto edges = registered_dependencies();
  std::vector<const std::string*> names;
  std::vector<std::int64_t> priority;
  names.reserve(plugins_.size());
  priority.reserve(plugins_.size());
  for (const auto& [name, manifest] : plugins_) {
    names.push_back(&name);
    priority.push_back(static_cast<std::int64_t>(manifest.priority));
  }
  if (const auto cycle = find_cycle(edges)) {
    std::vector<std::string> cycle_names;
    for (const std::size_t position : *cycle) cycle_names.push_back(*names[position]);
    throw CircularDependencyError(cycle_names);
  }

  std::vector<std::size_t> in_degree(edges.size(), 0);
  std::vector<std::vector<std::size_t>> dependents(edges.size());
  for (std::size_t plugin = 0; plugin < edges.size(); ++plugin) {
    for (const std::size_t dependency : edges[plugin]) {
      dependents[dependency].push_back(plugin);
      ++in_degree[plugin];
    }
  }
  // Ready plugins by (priority, order of becoming ready): the same picks as re-sorting a FIFO
  // queue stably by priority before each one.
  using Entry = std::tuple<std::int64_t, std::size_t, std::size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> ready;
  std::size_t entered = 0;
  for (std::size_t plugin = 0; plugin < edges.size(); ++plugin) {
    if (in_degree[plugin] == 0) ready.emplace(priority[plugin], entered++, plugin);
  }
  std::vector<std::string> order;
  order.reserve(edges.size());
  while (!ready.empty()) {
    const std::size_t plugin = std::get<2>(ready.top());
    ready.pop();
    order.push_back(*names[plugin]);
    for (const std::size_t dependent : dependents[plugin]) {
      if (--in_degree[dependent] == 0) ready.emplace(priority[dependent], entered++, dependent);
    }
  }
  return order;
}

}  // namespace korvel::plugins
