// Typed records of the capability events, for hosts that keep or forward them. The registry
// itself announces plain (event type, data map) pairs; these records carry the same type names.
//
//   CapabilityResolvedEvent event;          // event_type "capability.resolved", timestamp now
//   event.capability_name = "chat";
#pragma once

#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"

namespace korvel::capabilities {

// Base of every record: the type name and the aware UTC time the record was built (read anew
// for each record).
struct CapabilityEvent {
  std::string event_type{};
  host::Timestamp timestamp = host::now_utc();
};
BOOST_DESCRIBE_STRUCT(CapabilityEvent, (), (event_type, timestamp))
KORVEL_RECORD_EQUALITY(CapabilityEvent)

// The derived records default `event_type` to their own type name; their base fields come first.
struct CapabilityRegisteredEvent : CapabilityEvent {
  CapabilityRegisteredEvent() : CapabilityEvent{.event_type = "capability.registered"} {}
  std::string capability_name{};
  std::string implementation_name{};
  std::string plugin_name{};
  std::int64_t priority = 50;
};
BOOST_DESCRIBE_STRUCT(CapabilityRegisteredEvent, (CapabilityEvent),
                      (capability_name, implementation_name, plugin_name, priority))
KORVEL_RECORD_EQUALITY(CapabilityRegisteredEvent)

struct CapabilityUnregisteredEvent : CapabilityEvent {
  CapabilityUnregisteredEvent() : CapabilityEvent{.event_type = "capability.unregistered"} {}
  std::string capability_name{};
  std::string implementation_name{};
};
BOOST_DESCRIBE_STRUCT(CapabilityUnregisteredEvent, (CapabilityEvent),
                      (capability_name, implementation_name))
KORVEL_RECORD_EQUALITY(CapabilityUnregisteredEvent)

struct CapabilityResolvedEvent : CapabilityEvent {
  CapabilityResolvedEvent() : CapabilityEvent{.event_type = "capability.resolved"} {}
  std::string capability_name{};
  std::string selected_implementation{};
  std::string resolution_strategy{};
  std::int64_t alternatives_count = 0;
  double resolution_time_ms = 0.0;
};
BOOST_DESCRIBE_STRUCT(CapabilityResolvedEvent, (CapabilityEvent),
                      (capability_name, selected_implementation, resolution_strategy,
                       alternatives_count, resolution_time_ms))
KORVEL_RECORD_EQUALITY(CapabilityResolvedEvent)

struct CapabilityFallbackEvent : CapabilityEvent {
  CapabilityFallbackEvent() : CapabilityEvent{.event_type = "capability.fallback_triggered"} {}
  std::string capability_name{};
  std::string failed_implementation{};
  std::string fallback_implementation{};
  std::string failure_reason{};
  std::int64_t fallback_level = 0;
};
BOOST_DESCRIBE_STRUCT(CapabilityFallbackEvent, (CapabilityEvent),
                      (capability_name, failed_implementation, fallback_implementation,
                       failure_reason, fallback_level))
KORVEL_RECORD_EQUALITY(CapabilityFallbackEvent)

struct CapabilityHealthChangedEvent : CapabilityEvent {
  CapabilityHealthChangedEvent() : CapabilityEvent{.event_type = "capability.health_changed"} {}
  std::string capability_name{};
  std::string implementation_name{};
  std::string old_status{};
  std::string new_status{};
  std::int64_t consecutive_failures = 0;
};
BOOST_DESCRIBE_STRUCT(CapabilityHealthChangedEvent, (CapabilityEvent),
                      (capability_name, implementation_name, old_status, new_status,
                       consecutive_failures))
KORVEL_RECORD_EQUALITY(CapabilityHealthChangedEvent)

struct CapabilityStrategyChangedEvent : CapabilityEvent {
  CapabilityStrategyChangedEvent() : CapabilityEvent{.event_type = "capability.strategy_changed"} {}
  std::string capability_name{};
  std::string old_strategy{};
  std::string new_strategy{};
  std::string changed_by{};
};
BOOST_DESCRIBE_STRUCT(CapabilityStrategyChangedEvent, (CapabilityEvent),
                      (capability_name, old_strategy, new_strategy, changed_by))
KORVEL_RECORD_EQUALITY(CapabilityStrategyChangedEvent)

struct CapabilityDisabledEvent : CapabilityEvent {
  CapabilityDisabledEvent() : CapabilityEvent{.event_type = "capability.disabled"} {}
  std::string capability_name{};
  std::string disabled_by{};
};
BOOST_DESCRIBE_STRUCT(CapabilityDisabledEvent, (CapabilityEvent), (capability_name, disabled_by))
KORVEL_RECORD_EQUALITY(CapabilityDisabledEvent)

struct CapabilityEnabledEvent : CapabilityEvent {
  CapabilityEnabledEvent() : CapabilityEvent{.event_type = "capability.enabled"} {}
  std::string capability_name{};
  std::string enabled_by{};
};
BOOST_DESCRIBE_STRUCT(CapabilityEnabledEvent, (CapabilityEvent), (capability_name, enabled_by))
KORVEL_RECORD_EQUALITY(CapabilityEnabledEvent)

}  // namespace korvel::capabilities
