// What the capabilities/errors.hpp example leaves to the reader.
#pragma once

#include "korvel/capabilities/registry.hpp"

extern korvel::capabilities::CapabilityRegistry registry;
