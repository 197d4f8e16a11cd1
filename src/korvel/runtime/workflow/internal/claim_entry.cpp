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

ClaimChange claim_change(const Value& kept, const Value& saved) {
  if (kept.is_null() && saved.is_null()) return ClaimChange::none;
  if (!kept.is_object() || !saved.is_object()) return ClaimChange::holder;
  const auto& kept_entries = kept.get_ref<const Value::object_t&>();
  const auto& saved_entries = saved.get_ref<const Value::object_t&>();
  if (kept_entries.size() != saved_entries.size()) return ClaimChange::holder;
  // A runtime builds its claims alike: the entries match in order, the term apart.
  ClaimChange change = ClaimChange::none;
  auto other = saved_entries.begin();
  for (const auto& [key, value] : kept_entries) {
    const auto& [saved_key, saved_value] = *other++;
    if (key != saved_key) return ClaimChange::holder;
    if (key == "until") {
      if (!value.is_number() || !saved_value.is_number()) return ClaimChange::holder;
      if (saved_value.get<double>() > value.get<double>()) change = ClaimChange::term;
    } else if (key != "at" && value != saved_value) {
      return ClaimChange::holder;
    }
  }
  return change;
}

}  // namespace korvel::runtime::workflow::internal
