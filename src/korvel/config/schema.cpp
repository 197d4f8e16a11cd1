#include "korvel/config/schema.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "korvel/host/json.hpp"
#include "korvel/host/record.hpp"
#include "korvel/logging/redaction.hpp"

namespace korvel::config {

namespace {

// Redacts the entries of a map keyed by names the user chose (a provider, an agent, an
// exporter): such a name says nothing about its entry, whose declared fields are judged alone.
void redact_named_entries(Value& entries) {
  if (!entries.is_object()) return;
  for (auto& [name, entry] : entries.get_ref<Value::object_t&>()) {
    entry = logging::redact_secrets(std::move(entry));
  }
}

void redact_section(std::string_view key, Value& section) {
  static constexpr std::array<std::string_view, 2> kNamedEntries = {"providers", "agents"};
  if (std::find(kNamedEntries.begin(), kNamedEntries.end(), key) != kNamedEntries.end()) {
    redact_named_entries(section);
  } else if (key == "observability" && section.is_object()) {
    for (auto& [field, value] : section.get_ref<Value::object_t&>()) {
      if (field == "exporters") {
        redact_named_entries(value);
      } else {
        value = logging::redact_field(field, std::move(value));
      }
    }
  } else {
    section = logging::redact_field(key, std::move(section));
  }
}

}  // namespace

Value config_to_dict(const Config& config) {
  Value tree = host::to_value(config);
  for (auto& [key, section] : tree.get_ref<Value::object_t&>()) redact_section(key, section);
  return tree;
}

std::string config_to_json(const Config& config) {
  return host::json_dumps(config_to_dict(config), {.indent = 2, .ensure_ascii = false});
}

}  // namespace korvel::config
