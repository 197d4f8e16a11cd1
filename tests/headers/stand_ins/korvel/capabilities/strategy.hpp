// What the capabilities/strategy.hpp example leaves to the reader.
#pragma once

#include "korvel/capabilities/registry.hpp"

extern korvel::capabilities::CapabilityRegistry registry;
inline korvel::capabilities::ImplementationList candidates;
