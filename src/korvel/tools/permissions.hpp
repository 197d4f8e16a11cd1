// Whether a caller's grant list covers the permission strings a tool requires.
//
// A required permission is granted by an equal text, by "*", by "tool:*" when it is a tool
// permission (first ":"-part "tool"), or, for a tool permission of three or more parts, by the
// per-tool wildcard "tool:" + its second part + ":*". Comparison is exact and case-sensitive;
// nothing else acts as a wildcard. A refusal is a value (`PermissionResult`), never an error.
//
//   has_permission("tool:calc:run", {"tool:calc:*"});    // true
//   has_permission("memory:read", {"tool:*"});           // false: another area
//   PermissionChecker().check(descriptor, {"tool:execute"}).missing;
#pragma once

#include <boost/describe.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/tools/contracts.hpp"

namespace korvel::tools {

// Loose permission input as a list: null gives [], a text [text], a list its elements in order
// (non-text elements in their plain text form, repeats kept), a map its keys. Raises TypeError
// for a number or boolean.
std::vector<std::string> normalize_permissions(const Value& value);

// True when `granted` covers `required` (rules above).
bool has_permission(std::string_view required, const std::vector<std::string>& granted);

// The entries of `required` that `granted` does not cover, in order, repeats kept.
std::vector<std::string> missing_permissions(const std::vector<std::string>& required,
                                             const std::vector<std::string>& granted);

// The outcome of one check; `reason` is "Missing permissions: a, b" on refusal, empty otherwise.
struct PermissionResult {
  bool granted = false;
  std::vector<std::string> missing{};
  std::string reason{};

  bool operator==(const PermissionResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(PermissionResult, (), (granted, missing, reason))

// Stateless checker of a descriptor's `required_permissions` against a grant list.
class PermissionChecker {
 public:
  virtual ~PermissionChecker() = default;
  // Granted when the descriptor requires nothing or `user_permissions` covers every entry.
  virtual PermissionResult check(const ToolDescriptor& descriptor,
                                 const std::vector<std::string>& user_permissions) const;
};

}  // namespace korvel::tools
