#include "korvel/organization/types/models.hpp"

#include <fmt/format.h>

#include <functional>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/host/hash_tables.hpp"

namespace korvel::organization::types {

namespace {

using FieldSetter = std::function<void(AgentDescriptor&, const Value&)>;
using FieldSetters = host::HashMap<std::string_view, FieldSetter>;

// One setter per described field, keyed by the field's outside name; built once.
const FieldSetters& descriptor_setters() {
  static const auto table = [] {
    FieldSetters setters;
    boost::mp11::mp_for_each<boost::describe::describe_members<
        AgentDescriptor, boost::describe::mod_public | boost::describe::mod_inherited>>(
        [&](auto field) {
          const auto pointer = field.pointer;
          using Field = std::remove_cvref_t<decltype(std::declval<AgentDescriptor&>().*pointer)>;
          setters.emplace(field.name, [pointer](AgentDescriptor& descriptor, const Value& value) {
            descriptor.*pointer = host::from_value<Field>(value);
          });
        });
    return setters;
  }();
  return table;
}

}  // namespace

void set_descriptor_fields(AgentDescriptor& descriptor, const Value& updates) {
  if (!updates.is_object()) return;
  const auto& setters = descriptor_setters();
  for (const auto& [key, value] : updates.items()) {
    const auto setter = setters.find(key);
    if (setter == setters.end()) continue;
    try {
      setter->second(descriptor, value);
    } catch (const host::TypeError& error) {
      throw host::TypeError(fmt::format("{}: {}", key, error.what()));
    } catch (const host::ValueError& error) {
      throw host::ValueError(fmt::format("{}: {}", key, error.what()));
    }
  }
}

}  // namespace korvel::organization::types
