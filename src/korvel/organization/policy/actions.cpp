#include "korvel/organization/policy/actions.hpp"

#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/organization/policy/conditions.hpp"

namespace korvel::organization::policy {

void check_action(std::string_view rule_id, std::string_view action) {
  if (denies(action)) return;
  if (host::unicode::casefold(host::unicode::strip(action)) != DENY_ACTION) return;
  throw PolicyError("policy rule " + host::repr_string(rule_id) + " has the action " +
                    host::repr_string(action) +
                    ", which would allow what it matches: only the exact text 'deny' refuses");
}

}  // namespace korvel::organization::policy
