#include "korvel/swarm/config.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/swarm/internal/numbers.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm {

namespace {

using Setter = std::function<void(SwarmConfig&, const Value&)>;

using internal::read_finite_float;
using internal::read_int;

template <class E>
E to_member(const Value& raw) {
  if (!raw.is_string()) {
    throw host::ValueError(host::repr(raw) + " is not a valid " +
                           std::string(host::type_ref<E>().name()));
  }
  return E::parse(raw.get_ref<const std::string&>());
}

Value to_map(const Value& raw) {
  if (raw.is_object()) return raw;
  if (raw.is_string() && raw.get_ref<const std::string&>().empty()) return Value::object();
  if (!raw.is_array()) {
    throw host::TypeError(std::string("cannot convert ") + std::string(host::type_name(raw)) +
                          " to a map");
  }
  Value map = Value::object();
  for (const auto& pair : raw) {
    if (!pair.is_array() || pair.size() != 2) {
      throw host::ValueError("map entries must be pairs of key and value, got " + host::repr(pair));
    }
    if (!pair[0].is_string())
      throw host::TypeError("map keys must be text, got " + host::repr(pair[0]));
    map[pair[0].get_ref<const std::string&>()] = pair[1];
  }
  return map;
}

template <class Field>
Setter integer_setter(Field field) {
  return [field](SwarmConfig& config, const Value& raw) { config.*field = read_int(raw); };
}

// Each setting's conversion, in the record's field order.
const OrderedMap<std::string, Setter>& parsers() {
  static const OrderedMap<std::string, Setter> table{
      {"enabled", [](SwarmConfig& c, const Value& raw) { c.enabled = host::truthy(raw); }},
      {"default_collaboration_strategy",
       [](SwarmConfig& c, const Value& raw) {
         c.default_collaboration_strategy = to_member<types::CollaborationStrategyType>(raw);
       }},
      {"default_distribution_strategy",
       [](SwarmConfig& c, const Value& raw) {
         c.default_distribution_strategy = to_member<types::DistributionStrategyType>(raw);
       }},
      {"default_consensus_strategy",
       [](SwarmConfig& c, const Value& raw) {
         c.default_consensus_strategy = to_member<types::ConsensusStrategyType>(raw);
       }},
      {"max_organizations", integer_setter(&SwarmConfig::max_organizations)},
      {"max_sessions", integer_setter(&SwarmConfig::max_sessions)},
      {"session_timeout",
       [](SwarmConfig& c, const Value& raw) { c.session_timeout = read_finite_float(raw); }},
      {"max_audit_entries", integer_setter(&SwarmConfig::max_audit_entries)},
      {"max_proposals", integer_setter(&SwarmConfig::max_proposals)},
      {"max_conflicts", integer_setter(&SwarmConfig::max_conflicts)},
      {"max_status_entries", integer_setter(&SwarmConfig::max_status_entries)},
      {"max_pending_requests", integer_setter(&SwarmConfig::max_pending_requests)},
      {"max_namespaces", integer_setter(&SwarmConfig::max_namespaces)},
      {"metadata", [](SwarmConfig& c, const Value& raw) { c.metadata = to_map(raw); }},
  };
  return table;
}

struct UnreadField {
  std::string_view name;
  std::string_view reason;
};

constexpr UnreadField kUnreadFields[] = {
    {"enabled",
     "nothing reads it. There is no disabled swarm mode: the DI container builds the swarm "
     "manager either way, and it is inert until a swarm manager call reaches it"},
    {"metadata",
     "nothing reads it. It is carried into no request, no session and no event \u2014 attach "
     "per-call metadata through the swarm call options instead"},
};

std::string unread_note(const UnreadField& field) {
  return "swarm config field " + host::repr_string(field.name) + " was set but " +
         std::string(field.reason);
}

void log_notes(const std::vector<std::string>& notes) {
  if (notes.empty()) return;
  auto log = logging::get_named_logger("korvel.swarm.config");
  for (const auto& note : notes) log->warning(host::percent_format("%s", {note}));
}

// Called from a handler: the error being handled becomes the refusal's cause.
[[noreturn]] void refuse(const std::string& key, const Value& raw, std::string_view reason) {
  types::SwarmError error(
      "swarm config field " + host::repr_string(key) + " has an unusable value " + host::repr(raw) +
          ": " + std::string(reason),
      "SWARM_CONFIG_INVALID", Value{{"field", key}, {"value", host::repr(raw)}});
  error.set_cause(std::current_exception());
  throw error;
}

}  // namespace

SwarmConfig coerce(const Value& config) {
  SwarmConfig settings;
  if (!host::truthy(config)) return settings;
  if (!config.is_object()) {
    throw host::TypeError(std::string("swarm config must be a map, got ") +
                          std::string(host::type_name(config)));
  }
  const auto& table = parsers();
  for (const auto& [key, raw] : config.items()) {
    const Setter* convert = table.get(key);
    if (!convert) continue;
    try {
      (*convert)(settings, raw);
    } catch (const host::ValueError& e) {
      refuse(key, raw, e.what());
    } catch (const host::TypeError& e) {
      refuse(key, raw, e.what());
    }
  }
  return settings;
}

std::vector<std::string> unhonoured_notes(const Value& config) {
  std::vector<std::string> notes;
  if (!config.is_object()) return notes;
  std::vector<std::string> unknown;
  for (const auto& [key, raw] : config.items()) {
    if (!parsers().contains(key)) unknown.push_back(key);
  }
  // Byte order of UTF-8 text is code-point order.
  std::sort(unknown.begin(), unknown.end());
  for (const auto& key : unknown) {
    notes.push_back("swarm config key " + host::repr_string(key) +
                    " is not part of SwarmConfig and was dropped");
  }
  const SwarmConfig defaults;
  const Value default_values = host::to_value(defaults);
  for (const auto& field : kUnreadFields) {
    auto given = config.find(std::string(field.name));
    if (given == config.end()) continue;
    if (!value_equal(*given, default_values.at(std::string(field.name)))) {
      notes.push_back(unread_note(field));
    }
  }
  return notes;
}

std::vector<std::string> unhonoured_notes(const SwarmConfig& config) {
  std::vector<std::string> notes;
  const SwarmConfig defaults;
  if (config.enabled != defaults.enabled) notes.push_back(unread_note(kUnreadFields[0]));
  if (!value_equal(config.metadata, defaults.metadata)) {
    notes.push_back(unread_note(kUnreadFields[1]));
  }
  return notes;
}

void warn_unhonoured(const Value& config) { log_notes(unhonoured_notes(config)); }
void warn_unhonoured(const SwarmConfig& config) { log_notes(unhonoured_notes(config)); }

}  // namespace korvel::swarm
