// What the capabilities/registry.hpp example leaves to the reader.
#pragma once

#include <any>
#include <memory>
#include <string>

#include "korvel/capabilities/registry.hpp"

inline auto descriptor = std::make_shared<korvel::capabilities::CapabilityDescriptor>(
    korvel::capabilities::CapabilityDescriptor{.name = "chat"});
inline auto entry = std::make_shared<korvel::capabilities::ImplementationEntry>(
    korvel::capabilities::ImplementationEntry{.name = "fast"});
void audit(const std::string& event_type, const korvel::Value& data);

namespace example {
inline std::any context;
}
