// The organization's coded errors.
//
// `OrganizationError`, `RoutingError` and `DelegationError` take the root error's message, code
// and details; the others fix their code and message and keep their arguments in `details`.
// The organization's own stores answer through their results and raise none of these.
//
//   try {
//     throw DelegationPermissionDeniedError("a", "b");   // "Delegation denied: a -> b"
//   } catch (const SecurityError& e) {
//     e.code();                                           // "DELEGATION_PERMISSION_DENIED"
//   }
#pragma once

#include <string>
#include <string_view>

#include "korvel/errors/base.hpp"

namespace korvel::organization::types {

// Root of the organization's errors; the root error's constructor.
KORVEL_DECLARE_ERROR(OrganizationError, KorvelError);

// No agent `agent_id`. Code "AGENT_NOT_FOUND", details {"agent_id"}.
class AgentNotFoundError : public OrganizationError {
 public:
  explicit AgentNotFoundError(std::string_view agent_id);
  std::string_view class_name() const noexcept override { return "AgentNotFoundError"; }
  const std::type_info& named_class() const noexcept override { return typeid(AgentNotFoundError); }
};

// `agent_id` is registered already. Code "AGENT_ALREADY_EXISTS", details {"agent_id"}.
class AgentAlreadyExistsError : public OrganizationError {
 public:
  explicit AgentAlreadyExistsError(std::string_view agent_id);
  std::string_view class_name() const noexcept override { return "AgentAlreadyExistsError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(AgentAlreadyExistsError);
  }
};

// No team `team_id`. Code "TEAM_NOT_FOUND", details {"team_id"}.
class TeamNotFoundError : public OrganizationError {
 public:
  explicit TeamNotFoundError(std::string_view team_id);
  std::string_view class_name() const noexcept override { return "TeamNotFoundError"; }
  const std::type_info& named_class() const noexcept override { return typeid(TeamNotFoundError); }
};

// No responsibility `responsibility_id`. Code "RESPONSIBILITY_NOT_FOUND",
// details {"responsibility_id"}.
class ResponsibilityNotFoundError : public OrganizationError {
 public:
  explicit ResponsibilityNotFoundError(std::string_view responsibility_id);
  std::string_view class_name() const noexcept override { return "ResponsibilityNotFoundError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(ResponsibilityNotFoundError);
  }
};

// No conflict `conflict_id`. Code "CONFLICT_NOT_FOUND", details {"conflict_id"}.
class ConflictNotFoundError : public OrganizationError {
 public:
  explicit ConflictNotFoundError(std::string_view conflict_id);
  std::string_view class_name() const noexcept override { return "ConflictNotFoundError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(ConflictNotFoundError);
  }
};

// A routing failure; the root error's constructor.
KORVEL_DECLARE_ERROR(RoutingError, OrganizationError);
// A delegation failure; the root error's constructor.
KORVEL_DECLARE_ERROR(DelegationError, OrganizationError);

// A failed security check. Code "SECURITY_ERROR", no details.
class SecurityError : public OrganizationError {
 public:
  explicit SecurityError(std::string message = "Security check failed");
  std::string_view class_name() const noexcept override { return "SecurityError"; }
  const std::type_info& named_class() const noexcept override { return typeid(SecurityError); }
};

// `source` may not delegate to `target`. Code "DELEGATION_PERMISSION_DENIED",
// details {"source", "target"}.
class DelegationPermissionDeniedError : public SecurityError {
 public:
  DelegationPermissionDeniedError(std::string_view source, std::string_view target);
  std::string_view class_name() const noexcept override {
    return "DelegationPermissionDeniedError";
  }
  const std::type_info& named_class() const noexcept override {
    return typeid(DelegationPermissionDeniedError);
  }
};

// `agent_id` may not use `capability`. Code "CAPABILITY_PERMISSION_DENIED",
// details {"agent_id", "capability"}.
class CapabilityPermissionDeniedError : public SecurityError {
 public:
  CapabilityPermissionDeniedError(std::string_view agent_id, std::string_view capability);
  std::string_view class_name() const noexcept override {
    return "CapabilityPermissionDeniedError";
  }
  const std::type_info& named_class() const noexcept override {
    return typeid(CapabilityPermissionDeniedError);
  }
};

}  // namespace korvel::organization::types
