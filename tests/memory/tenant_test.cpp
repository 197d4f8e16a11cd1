#include "korvel/memory/tenant.hpp"

#include <gtest/gtest.h>

namespace korvel::memory {
namespace {

MemoryRecord owned_by(std::string user, Value metadata = Value::object()) {
  return MemoryRecord{.id = "m", .metadata = std::move(metadata), .user_id = std::move(user)};
}

TEST(MemoryAccessPolicy, DecidesByScopeIdentityAndPermission) {
  const MemoryAccessPolicy policy;
  const TenantContext admin{.tenant_id = "t", .user_id = "boss", .permissions = {"memory:admin"}};
  const TenantContext alice{.tenant_id = "t", .user_id = "alice"};
  const TenantContext shared{
      .tenant_id = "t", .user_id = "bob", .permissions = {"memory:read:shared"}};
  const TenantContext deleter{
      .tenant_id = "t", .user_id = "bob", .permissions = {"memory:delete", "memory:purge"}};
  const TenantContext updater{.tenant_id = "t", .user_id = "bob", .permissions = {"memory:update"}};
  const TenantContext org{.tenant_id = "t", .organization_id = "o1"};
  const TenantContext session{.tenant_id = "t", .session_id = "s1"};
  const TenantContext anonymous{.tenant_id = "t"};
  const TenantContext empty_user{.tenant_id = "t", .user_id = ""};

  MemoryRecord with_session = owned_by("x", {{"scope", "session"}});
  with_session.session_id = "s1";

  struct Case {
    const char* name;
    std::string operation;
    std::optional<MemoryRecord> item;
    const TenantContext& context;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"absent item", "read", std::nullopt, admin, false},
      {"own record, no permission", "delete", owned_by("alice"), alice, true},
      {"no scope key is user scope", "search", owned_by("alice", {{"x", 1}}), alice, true},
      {"admin cannot read another's", "search", owned_by("alice"), admin, false},
      {"shared read", "search", owned_by("alice"), shared, true},
      {"shared read is no write", "update", owned_by("alice"), shared, false},
      {"delete permission", "delete", owned_by("alice"), deleter, true},
      {"update permission is not delete", "delete", owned_by("alice"), updater, false},
      {"admin writes", "archive", owned_by("alice"), admin, true},
      {"unknown operation needs admin", "purge", owned_by("alice"), deleter, false},
      {"unknown operation, admin", "purge", owned_by("alice"), admin, true},
      {"anonymous owns no unowned record", "delete", owned_by(""), anonymous, false},
      {"empty user owns no unowned record", "delete", owned_by(""), empty_user, false},
      {"system needs admin", "read", owned_by("alice", {{"scope", "system"}}), alice, false},
      {"system, admin", "delete", owned_by("", {{"scope", "system"}}), admin, true},
      {"system in capitals", "read", owned_by("", {{"scope", "System"}}), admin, false},
      {"null scope", "read", owned_by("alice", {{"scope", nullptr}}), alice, false},
      {"same organization", "delete",
       owned_by("", {{"scope", "organization"}, {"organization_id", "o1"}}), org, true},
      {"caller without organization", "read",
       owned_by("", {{"scope", "organization"}, {"organization_id", "o1"}}), anonymous, false},
      {"record without organization", "read", owned_by("", {{"scope", "organization"}}), org,
       false},
      {"same session", "update", with_session, session, true},
      {"caller without session", "read", with_session, anonymous, false},
      {"record without session", "read", owned_by("", {{"scope", "session"}}), session, false},
      {"unknown scope", "read", owned_by("alice", {{"scope", "team"}}), alice, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(policy.check(c.operation, c.item ? &*c.item : nullptr, c.context), c.allowed);
  }
}

}  // namespace
}  // namespace korvel::memory
