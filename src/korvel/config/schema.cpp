#include "korvel/config/schema.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "korvel/host/json.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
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

// The display form of `field`, the field `key` of a configuration, showing the field as
// `redact_section` leaves it. A field with nothing to hide shows as it always did.
template <class Field>
std::string shown_field(std::string_view key, const Field& field) {
  const Value plain = host::to_value(field);
  Value redacted = plain;
  redact_section(key, redacted);
  if (redacted == plain) return host::repr_of(field);
  try {
    return host::repr_of(host::from_value<Field>(redacted, host::UnknownKeys::drop));
  } catch (const std::exception&) {  // a hidden value the field's rules refuse: shown as a map
    return host::repr(redacted);
  }
}

}  // namespace

std::string Config::display_form(const Config& config) {
  std::string out(host::type_ref<Config>().name());
  out += '(';
  bool first = true;
  boost::mp11::mp_for_each<host::internal::Fields<Config>>([&](auto field) {
    const std::string_view key = host::internal::field_key(field.name);
    if (!first) out += ", ";
    first = false;
    out.append(key).append("=").append(shown_field(key, config.*field.pointer));
  });
  out += ')';
  return out;
}

Value config_to_dict(const Config& config) {
  Value tree = host::to_value(config);
  for (auto& [key, section] : tree.get_ref<Value::object_t&>()) redact_section(key, section);
  return tree;
}

std::string config_to_json(const Config& config) {
  return host::json_dumps(config_to_dict(config), {.indent = 2, .ensure_ascii = false});
}

}  // namespace korvel::config
