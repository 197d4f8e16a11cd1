#include "korvel/plugins/permission.hpp"

#include <algorithm>

#include "korvel/host/unicode.hpp"

namespace korvel::plugins {
namespace {

// Matching compares characters; text that is not UTF-8 is compared byte by byte, so a check
// can never fail on it.
std::u32string characters(std::string_view text) {
  if (host::unicode::is_valid_utf8(text)) return host::unicode::to_code_points(text);
  std::u32string bytes;
  bytes.reserve(text.size());
  for (const char byte : text) bytes.push_back(static_cast<unsigned char>(byte));
  return bytes;
}

// Reads the bracket expression opening at `pattern[open]`: whether it admits `c`, and the index
// just past its closing "]". nullopt when no "]" closes it (the "[" is then an ordinary
// character). A "]" right after "[" or "[!" belongs to the set.
struct BracketMatch {
  bool admits;
  std::size_t end;
};

std::optional<BracketMatch> match_bracket(const std::u32string& pattern, std::size_t open,
                                          char32_t c) {
  std::size_t i = open + 1;
  const bool negated = i < pattern.size() && pattern[i] == U'!';
  if (negated) ++i;
  const std::size_t first = i;
  bool admits = false;
  while (i < pattern.size() && (pattern[i] != U']' || i == first)) {
    const char32_t low = pattern[i];
    if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
      admits = admits || (low <= c && c <= pattern[i + 2]);
      i += 3;
    } else {
      admits = admits || low == c;
      ++i;
    }
  }
  if (i >= pattern.size()) return std::nullopt;
  return BracketMatch{admits != negated, i + 1};
}

// Shell wildcard matching of the whole text, backtracking only to the last "*" (enough, since a
// "*" absorbs any run).
bool wildcard_match(const std::u32string& pattern, const std::u32string& text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::size_t> star_p;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char32_t token = pattern[p];
      if (token == U'*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (token == U'?') {
        ++p;
        ++t;
        continue;
      }
      if (token == U'[') {
        if (const auto bracket = match_bracket(pattern, p, text[t])) {
          if (bracket->admits) {
            p = bracket->end;
            ++t;
            continue;
          }
        } else if (text[t] == U'[') {
          ++p;
          ++t;
          continue;
        }
      } else if (token == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    if (!star_p) return false;
    p = *star_p;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view host) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return match_host(pattern, host); });
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

PermissionDecision refuse(std::string reason, std::string_view action, std::string_view resource) {
  return {false, std::move(reason), std::string(action), std::string(resource)};
}

}  // namespace

bool match_host(std::string_view pattern, std::string_view host) {
  if (pattern == "*") return true;
  if (!pattern.empty() && pattern.front() == '*') return host.ends_with(pattern.substr(1));
  return pattern == host || wildcard_match(characters(pattern), characters(host));
}

PermissionDecision check_network_host(const PluginPermissions& perms,
                                      const PermissionPolicy& policy, std::string_view host) {
  constexpr std::string_view action = "network";
  if (!perms.network) return refuse("network access not declared", action, host);
  if (!policy.allow_network) return refuse("network not allowed by policy", action, host);
  if (!perms.network_hosts.empty() && !any_matches(perms.network_hosts, host)) {
    return refuse("host '" + std::string(host) + "' not in plugin manifest", action, host);
  }
  if (!policy.allowed_hosts.empty() && !any_matches(policy.allowed_hosts, host)) {
    return refuse("host '" + std::string(host) + "' not allowed by engine policy", action, host);
  }
  return {true, "", std::string(action), std::string(host)};
}

PermissionDecision check_secret_access(const PluginPermissions& perms,
                                       const PermissionPolicy& policy,
                                       std::string_view secret_name) {
  constexpr std::string_view action = "secret";
  if (!contains(perms.secrets, secret_name)) {
    return refuse("secret '" + std::string(secret_name) + "' not in plugin manifest", action,
                  secret_name);
  }
  if (!policy.allowed_secrets.empty() && !contains(policy.allowed_secrets, secret_name)) {
    return refuse("secret '" + std::string(secret_name) + "' not allowed by engine policy", action,
                  secret_name);
  }
  return {true, "", std::string(action), std::string(secret_name)};
}

}  // namespace korvel::plugins
