// The engine's side of plugin permissions: its policy, and checks that weigh one request (a
// network host, a secret name) against what the plugin declared and what the policy allows.
//
// A check returns a `PermissionDecision` and never raises; a refusal carries its reason. The
// plugin's declaration is tested first, then the policy. On the plugin's side an empty host list
// restricts nothing while an empty secret list allows no secret; on the policy's side an empty
// list never restricts. Nothing in the library applies these checks on its own: in-process code
// cannot be confined, so they serve a host that routes a plugin's requests through them.
//
//   korvel::plugins::PluginPermissions perms{.network = true, .network_hosts = {"*.example.org"}};
//   korvel::plugins::PermissionPolicy policy{};
//   check_network_host(perms, policy, "api.example.org").allowed;   // true
//   check_network_host(perms, policy, "example.org").reason;
//   // "host 'example.org' not in plugin manifest"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/host/value.hpp"
#include "korvel/plugins/manifest.hpp"
#include "korvel/plugins/secret_store.hpp"  // the store belongs with the checks it serves

namespace korvel::plugins {

// How strictly the engine means to treat plugins; carried as configuration, read by no check.
enum class SecurityMode { PERMISSIVE, STRICT, SANDBOX };
BOOST_DESCRIBE_ENUM(SecurityMode, PERMISSIVE, STRICT, SANDBOX)

// What the engine allows plugins. Only `allow_network`, `allowed_hosts` and `allowed_secrets`
// are consulted by the checks; the other fields are carried for the host. Keys that name no
// field are dropped.
struct PermissionPolicy {
  SecurityMode mode = SecurityMode::PERMISSIVE;
  bool allow_network = true;
  std::string allow_filesystem = "read_write";
  bool allow_subprocess = false;
  bool allow_inter_plugin = true;
  std::vector<std::string> allowed_hosts{};    // host patterns; empty: any host
  std::vector<std::string> allowed_secrets{};  // secret names; empty: any declared secret
  std::vector<std::string> allowed_databases{};
  host::OrderedMap<std::string, host::OrderedMap<std::string, Value>> overrides{};

  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(PermissionPolicy, (),
                      (mode, allow_network, allow_filesystem, allow_subprocess, allow_inter_plugin,
                       allowed_hosts, allowed_secrets, allowed_databases, overrides))
KORVEL_RECORD_EQUALITY(PermissionPolicy)

// The outcome of one check: `action` is "network" or "secret", `resource` the host or secret
// name as passed, `reason` empty when allowed.
struct PermissionDecision {
  bool allowed = false;
  std::string reason{};
  std::string action{};
  std::string resource{};

  bool operator==(const PermissionDecision&) const = default;
};
BOOST_DESCRIBE_STRUCT(PermissionDecision, (), (allowed, reason, action, resource))

// Whether `host` matches `pattern`, case-sensitively and character by character: "*" matches
// every host; a pattern starting with "*" matches the hosts that end with the rest of it, taken
// literally; any other pattern matches a host equal to it or matched by it as a shell wildcard
// ("*" any run, dots included; "?" one character; "[a-z]", "[!x]" one character of a set; an
// unclosed "[" and a backslash stand for themselves). The host is not trimmed or lower-cased.
bool match_host(std::string_view pattern, std::string_view host);

// Whether the plugin declaring `perms` may reach `host` under `policy`. Refusal reasons, tested
// in this order: "network access not declared", "network not allowed by policy",
// "host '<host>' not in plugin manifest", "host '<host>' not allowed by engine policy".
PermissionDecision check_network_host(const PluginPermissions& perms,
                                      const PermissionPolicy& policy, std::string_view host);

// Whether the plugin declaring `perms` may read the secret `secret_name` under `policy` (exact
// names, no wildcards). Refusal reasons: "secret '<name>' not in plugin manifest", then
// "secret '<name>' not allowed by engine policy".
PermissionDecision check_secret_access(const PluginPermissions& perms,
                                       const PermissionPolicy& policy,
                                       std::string_view secret_name);

}  // namespace korvel::plugins
