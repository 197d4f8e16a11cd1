#include "korvel/runtime/workflow/internal/claim_entry.hpp"

#include <utility>

namespace korvel::runtime::workflow::internal {

const Value* claim_in(const Value& state) {
  const Value* claim = state.is_object() ? host::find_key(state, "claim") : nullptr;
  return claim != nullptr && claim->is_object() ? claim : nullptr;
}

Value take_claim(Value& state) {
  if (!state.is_object()) return nullptr;
  const auto found = state.find("claim");
  if (found == state.end() || !found->is_object()) return nullptr;
  Value claim = std::move(*found);
  state.erase(found);
  return claim;
}

bool claim_names(const Value& claim, std::string_view runtime) {
  const Value* named = host::find_key(claim, "runtime");
  return named != nullptr && named->is_string() && named->get_ref<const std::string&>() == runtime;
}

void set_term(Value& claim, double now, double lease_seconds) {
  claim["at"] = now;
  claim["until"] = now + lease_seconds;
}

bool keeps_claim(const Value& kept, const Value& saved) {
  if (kept.is_null() || saved.is_null()) return kept.is_null() && saved.is_null();
  if (!kept.is_object() || !saved.is_object() || kept.size() != saved.size()) return false;
  // A runtime builds its claims alike: the entries match in order, the term apart.
  for (auto left = kept.items().begin(), right = saved.items().begin(); left != kept.items().end();
       ++left, ++right) {
    if (left.key() != right.key()) return false;
    if (left.key() == "at") continue;
    if (left.key() == "until") {
      if (!left.value().is_number() || !right.value().is_number() ||
          right.value().get<double>() > left.value().get<double>()) {
        return false;
      }
      continue;
    }
    if (left.value() != right.value()) return false;
  }
  return true;
}

}  // namespace korvel::runtime::workflow::internal
