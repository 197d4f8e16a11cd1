#include "korvel/plugins/permission.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::plugins {
namespace {

TEST(MatchHost, ReadsWildcardsAsTheDeclarationsMeanThem) {
  struct Row {
    std::string pattern;
    std::string host;
    bool matches;
  };
  for (const Row& row : std::vector<Row>{
           {"*", "", true},
           {"*", "anything:8080", true},
           {"api.example.org", "api.example.org", true},
           {"api.example.org", "API.example.org", false},
           {"*.example.org", "api.example.org", true},
           {"*.example.org", "a.b.example.org", true},
           {"*.example.org", "example.org", false},
           {"*.example.org", "api.example.org:443", false},
           {"*.example.org", "api.example.org.", false},
           // After a leading "*" the rest is literal text.
           {"*.ex*.org", "a.ex*.org", true},
           {"*.ex*.org", "a.example.org", false},
           {"*?.org", "a?.org", true},
           {"*?.org", "ab.org", false},
           {"example.org*", "example.org:8080", true},
           {"api.*.org", "api.a.b.org", true},
           {"ap?.example.org", "apx.example.org", true},
           {"ap?.example.org", "ap.example.org", false},
           {"[ab]pi.org", "bpi.org", true},
           {"[ab]pi.org", "cpi.org", false},
           {"[ab]pi.org", "[ab]pi.org", true},  // equal to the pattern
           {"[!a]pi.org", "bpi.org", true},
           {"[!a]pi.org", "api.org", false},
           {"[a-c]pi.org", "cpi.org", true},
           {"[a-c]pi.org", "dpi.org", false},
           {"[]]x", "]x", true},
           {"[a-]x", "-x", true},
           {"[abc", "[abc", true},  // an unclosed "[" stands for itself
           {"[ab*", "[abxyz", true},
           {"a\\b", "a\\b", true},                      // a backslash escapes nothing
           {"h\xc3\xa9?.org", "h\xc3\xa9x.org", true},  // "?" is one character, not one byte
           {"?.org", "\xc3\xa9.org", true},
       }) {
    SCOPED_TRACE(row.pattern + " / " + row.host);
    EXPECT_EQ(match_host(row.pattern, row.host), row.matches);
  }
}

TEST(CheckNetworkHost, TestsTheDeclarationBeforeThePolicy) {
  struct Row {
    bool network;
    bool allow_network;
    std::vector<std::string> plugin_hosts;
    std::vector<std::string> policy_hosts;
    std::string host;
    bool allowed;
    std::string reason;
  };
  for (const Row& row : std::vector<Row>{
           {false, false, {}, {}, "a.org", false, "network access not declared"},
           {true, false, {}, {}, "a.org", false, "network not allowed by policy"},
           {true, true, {}, {}, "", true, ""},
           {true,
            true,
            {"*.b.org"},
            {"*.c.org"},
            "x.a.org",
            false,
            "host 'x.a.org' not in plugin manifest"},
           {true,
            true,
            {"*.a.org"},
            {"*.c.org"},
            "x.a.org",
            false,
            "host 'x.a.org' not allowed by engine policy"},
           {true,
            true,
            {},
            {"*.c.org"},
            "x.a.org",
            false,
            "host 'x.a.org' not allowed by engine policy"},
           {true, true, {"*.a.org"}, {"*"}, "x.a.org", true, ""},
           {true, true, {"*"}, {}, "it's", true, ""},
           {true, true, {"b.org"}, {}, "it's", false, "host 'it's' not in plugin manifest"},
       }) {
    SCOPED_TRACE(row.host + " " + row.reason);
    const PluginPermissions perms{.network = row.network, .network_hosts = row.plugin_hosts};
    const PermissionPolicy policy{.allow_network = row.allow_network,
                                  .allowed_hosts = row.policy_hosts};
    EXPECT_EQ(check_network_host(perms, policy, row.host),
              (PermissionDecision{row.allowed, row.reason, "network", row.host}));
  }
}

TEST(CheckSecretAccess, NeedsTheDeclarationAndThePolicy) {
  struct Row {
    std::vector<std::string> declared;
    std::vector<std::string> allowed_by_policy;
    std::string secret;
    bool allowed;
    std::string reason;
  };
  for (const Row& row : std::vector<Row>{
           {{}, {}, "token", false, "secret 'token' not in plugin manifest"},
           {{"token"}, {}, "token", true, ""},
           {{"other"}, {"token"}, "token", false, "secret 'token' not in plugin manifest"},
           {{"token"}, {"other"}, "token", false, "secret 'token' not allowed by engine policy"},
           {{"token"}, {"*"}, "token", false, "secret 'token' not allowed by engine policy"},
           {{"*"}, {"*"}, "*", true, ""},
           {{"Token"}, {}, "token", false, "secret 'token' not in plugin manifest"},
       }) {
    SCOPED_TRACE(row.secret + " " + row.reason);
    const PluginPermissions perms{.secrets = row.declared};
    const PermissionPolicy policy{.allowed_secrets = row.allowed_by_policy};
    EXPECT_EQ(check_secret_access(perms, policy, row.secret),
              (PermissionDecision{row.allowed, row.reason, "secret", row.secret}));
  }
}

TEST(PermissionRecords, BuildFromMapsWithDefaultsAndDropUnknownKeys) {
  const auto policy = host::validate<PermissionPolicy>(Value{{"surplus", 1}});
  EXPECT_EQ(policy, PermissionPolicy{});
  EXPECT_EQ(policy.mode, SecurityMode::PERMISSIVE);
  EXPECT_TRUE(policy.allow_network);
  EXPECT_EQ(policy.allow_filesystem, "read_write");
  EXPECT_FALSE(policy.allow_subprocess);
  EXPECT_TRUE(policy.allow_inter_plugin);

  const auto strict =
      host::validate<PermissionPolicy>(Value{{"mode", "strict"}, {"allow_filesystem", "any"}});
  EXPECT_EQ(strict.mode, SecurityMode::STRICT);
  EXPECT_EQ(strict.allow_filesystem, "any");
  for (const Value& bad : {Value{{"mode", "STRICT"}}, Value{{"mode", "lenient"}},
                           Value{{"allow_network", "yes"}}, Value{{"overrides", {{"a", 1}}}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(host::validate<PermissionPolicy>(bad), host::ValidationError);
  }

  const auto perms = host::validate<PluginPermissions>(
      Value{{"network", true}, {"filesystem", "read"}, {"extra", true}});
  EXPECT_EQ(perms, (PluginPermissions{.network = true, .filesystem = FilesystemAccess::READ}));
  EXPECT_EQ(host::validate<PluginPermissions>(Value::object()), PluginPermissions{});
  EXPECT_THROW(host::validate<PluginPermissions>(Value{{"filesystem", "write"}}),
               host::ValidationError);
}

}  // namespace
}  // namespace korvel::plugins
