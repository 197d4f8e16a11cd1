#include "korvel/runtime/workflow/runtime/internal/run_record.hpp"

#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"

namespace korvel::runtime::workflow::internal {

namespace {

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

std::optional<std::string> text_at(const Value& state, std::string_view key) {
  const Value* value = host::find_key(state, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return host::as_string(*value);
}

}  // namespace

Value successful_outputs(const WorkflowContext& context) {
  Value outputs = Value::object();
  auto& entries = outputs.get_ref<Value::object_t&>();
  entries.reserve(context.node_outputs.size());
  // Node names are distinct keys already: appending skips the map's look-up per key.
  for (const auto& [name, output] : context.node_outputs) {
    if (output.success) entries.emplace_back(name, output.output);
  }
  return outputs;
}

void copy_visits(const WorkflowContext& context,
                 host::OrderedMap<std::string, std::int64_t>& into) {
  const Value* live =
      context.extensions.is_object() ? host::find_key(context.extensions, "_visits") : nullptr;
  if (live == nullptr || !live->is_object()) {
    into.clear();
    return;
  }
  // Counts change far more often than the names: while the names match in order, only the
  // counts are written (no allocation); once they part, the rest is built again.
  const auto& entries = live->get_ref<const Value::object_t&>();
  auto kept = into.begin();
  auto entry = entries.begin();
  for (; entry != entries.end() && kept != into.end() && kept->first == entry->first;
       ++entry, ++kept) {
    kept.value() = host::as_int(entry->second);
  }
  while (kept != into.end()) kept = into.erase(kept);
  for (; entry != entries.end(); ++entry) {
    into.insert_or_assign(entry->first, host::as_int(entry->second));
  }
}

Value checkpoint_of(const WorkflowInstance& record) {
  Value state = checkpoint_state(record);
  const RunCaller caller = caller_of(record);
  state["user_id"] = text_or_null(caller.user_id);
  state["session_id"] = text_or_null(caller.session_id);
  state["tenant_id"] = text_or_null(caller.tenant_id);
  if (record.context && record.context->extensions.is_object()) {
    if (const Value* frontier = host::find_key(record.context->extensions, "_frontier")) {
      state["frontier"] = *frontier;
    }
  }
  return state;
}

RunCaller caller_of(const Value& state) {
  return RunCaller{.user_id = text_at(state, "user_id"),
                   .session_id = text_at(state, "session_id"),
                   .tenant_id = text_at(state, "tenant_id")};
}

RunCaller caller_of(const WorkflowInstance& record) {
  if (!record.context) return {};
  return RunCaller{.user_id = record.context->user_id,
                   .session_id = record.context->session_id,
                   .tenant_id = record.context->tenant_id};
}

}  // namespace korvel::runtime::workflow::internal
