#include "korvel/swarm/security/in_memory.hpp"

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "support/log_records.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::security {
namespace {

using test::drive;

constexpr const char* kLogger = "korvel.swarm.security.in_memory";

bool check(InMemorySecurityManager& s, std::string org, std::string permission,
           interfaces::Tenant tenant = std::nullopt) {
  return drive(s.check_permission(std::move(org), std::move(permission), std::move(tenant)));
}

bool access(InMemorySecurityManager& s, std::string org, std::string resource,
            interfaces::Tenant tenant = std::nullopt) {
  return drive(s.validate_access(std::move(org), std::move(resource), std::move(tenant)));
}

void write(InMemorySecurityManager& s, std::string target,
           interfaces::Tenant tenant = std::nullopt) {
  drive(s.audit_log("e", "actor", std::move(target), Value::object(), std::move(tenant)));
}

std::vector<std::string> targets(const std::vector<AuditEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.target);
  return out;
}

TEST(SwarmSecurity, PermissionVerdictsFollowGrantsThenStrictMode) {
  InMemorySecurityManager security;
  EXPECT_TRUE(check(security, "acme", "collaborate"));
  auto log = security.get_audit_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (AuditEntry{.event_type = "check_permission",
                                .actor = "acme",
                                .target = "collaborate",
                                .details = Value{{"allowed", true}}}));
  security.set_strict(true);
  EXPECT_FALSE(check(security, "acme", "collaborate"));
  EXPECT_FALSE(check(security, "", "collaborate"));
  security.set_strict(false);
  security.grant("acme", "query");
  security.grant("star", "*");
  EXPECT_FALSE(check(security, "acme", "collaborate"));  // held to its grants
  EXPECT_TRUE(check(security, "acme", "query"));
  EXPECT_TRUE(check(security, "star", "*"));
  EXPECT_FALSE(check(security, "star", "query"));
  security.grant("tenant-only", "query", "t");
  security.set_strict(true);
  EXPECT_FALSE(check(security, "tenant-only", "query"));
  EXPECT_TRUE(check(security, "tenant-only", "query", "t"));
  EXPECT_THROW(check(security, "acme", "query", "__default__"), host::ValueError);
}

TEST(SwarmSecurity, PatternTable) {
  struct Case {
    std::string pattern, resource;
    bool matched;
  };
  const std::vector<Case> cases = {
      {"*", "", true},
      {"*", "anything", true},
      {"swarm/task/*", "swarm/task/", true},
      {"swarm/task/*", "swarm/task/t1", true},
      {"swarm/task/*", "swarm/task", false},
      {"swarm/task/*", "swarm/registry", false},
      {"swarm/*/x", "swarm/a/x", false},
      {"swarm/*/x", "swarm/*/x", true},
      {"a**", "a*b", true},
      {"a**", "ab", false},
      {"", "", true},
      {"", "x", false},
      {"Swarm/registry", "swarm/registry", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " vs " + c.resource);
    EXPECT_EQ(matches(c.pattern, c.resource), c.matched);
  }
  InMemorySecurityManager security;
  security.grant_resource("acme", "swarm/task/*");
  security.grant_resource("acme", "swarm/task/*");
  auto patterns = security.resource_patterns("acme");
  EXPECT_EQ(patterns.size(), 2u);
  patterns.push_back("x");
  EXPECT_EQ(security.resource_patterns("acme").size(), 2u);
  EXPECT_TRUE(security.resource_patterns("acme", "t").empty());
  for (bool strict : {false, true}) {
    security.set_strict(strict);
    EXPECT_FALSE(access(security, "acme", "swarm/registry"));
    EXPECT_TRUE(access(security, "acme", "swarm/task/t9"));
    EXPECT_EQ(access(security, "other", "swarm/registry"), !strict);
  }
  EXPECT_EQ(security.get_audit_log().back().event_type, "validate_access");
}

TEST(SwarmSecurity, AuditLogEvictsOldestAndWarnsOncePerNamespace) {
  logging::LogCapture capture;
  InMemorySecurityManager security({.max_audit_entries = 3});
  for (const char* e : {"e1", "e2", "e3", "e4", "e5"}) write(security, e);
  EXPECT_EQ(targets(security.get_audit_log()), (std::vector<std::string>{"e3", "e4", "e5"}));
  EXPECT_EQ(security.audit_retained(), 3);
  EXPECT_EQ(security.audit_dropped(), 2);
  auto messages = test_support::messages_from(capture, kLogger);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "swarm audit log for namespace '__default__' reached max_audit_entries=3; the oldest "
            "entries are being evicted and are unrecoverable. Read them more often, or raise "
            "max_audit_entries in the swarm config");
  write(security, "n1", "t");
  EXPECT_EQ(security.audit_retained(), 3);
  EXPECT_EQ(security.audit_retained_for("t"), 1);
  for (std::int64_t cap : {0, -1}) {
    InMemorySecurityManager unbounded({.max_audit_entries = cap});
    for (int i = 0; i < 5; ++i) write(unbounded, "x");
    EXPECT_EQ(unbounded.audit_retained(), 5);
  }
  EXPECT_EQ(test_support::messages_from(capture, kLogger).size(), 1u);
}

TEST(SwarmSecurity, NamespaceCapDropsTheLeastRecentlyWrittenLog) {
  logging::LogCapture capture;
  InMemorySecurityManager security({.max_audit_entries = 1, .max_namespaces = 2});
  write(security, "a1", "A");
  write(security, "b1", "B");
  write(security, "b2", "B");   // evicts b1: B has lost one
  security.get_audit_log("B");  // reads do not refresh
  security.audit_entries(0, std::nullopt, "B");
  write(security, "a2", "A");
  write(security, "c1", "C");
  EXPECT_EQ(security.namespaces().keys(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(security.audit_dropped_for("B"), 2);
  EXPECT_EQ(security.audit_retained_for("B"), 0);
  EXPECT_EQ(security.audit_namespaces_dropped(), 1);
  auto messages = test_support::messages_from(capture, kLogger);
  EXPECT_EQ(messages.back(),
            "swarm audit log reached max_namespaces=2; the whole log for namespace 'B' (1 "
            "entries) was dropped to make room and is unrecoverable. Read it more often, or raise "
            "max_namespaces in the swarm config");
  // B comes back with a new log; its eviction warns again and its losses go on counting.
  write(security, "b3", "B");
  write(security, "b4", "B");
  EXPECT_EQ(security.audit_dropped_for("B"), 3);
  messages = test_support::messages_from(capture, kLogger);
  EXPECT_NE(messages.back().find("namespace 'B' reached max_audit_entries=1"), std::string::npos);

  InMemorySecurityManager negative({.max_namespaces = -1});
  for (const char* t : {"x", "y", "z"}) write(negative, "e", t);
  EXPECT_EQ(negative.namespaces().size(), 3u);
}

TEST(SwarmSecurity, PagingAndCopies) {
  InMemorySecurityManager security({.max_audit_entries = 3});
  for (const char* e : {"e1", "e2", "e3", "e4", "e5"}) write(security, e);
  struct Case {
    std::int64_t offset;
    std::optional<std::int64_t> limit;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {1, 2, {"e4", "e5"}},
      {-5, std::nullopt, {"e3", "e4", "e5"}},
      {0, 0, {}},
      {0, -1, {}},
      {3, std::nullopt, {}},
      {7, 1, {}},
      {2, 10, {"e5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(targets(security.audit_entries(c.offset, c.limit)), c.expected);
  }
  auto entries = security.get_audit_log();
  entries[0].details["added"] = 1;
  EXPECT_EQ(security.get_audit_log()[0].details, Value::object());
  EXPECT_TRUE(security.get_audit_log("never").empty());
  EXPECT_EQ(security.namespaces().keys(), std::vector<std::string>{"__default__"});
  InMemorySecurityManager fresh;
  fresh.grant("a", "b");
  EXPECT_TRUE(fresh.namespaces().empty());
  check(fresh, "a", "b");
  EXPECT_EQ(fresh.namespaces().at("__default__"), 1);
}

}  // namespace
}  // namespace korvel::swarm::security
