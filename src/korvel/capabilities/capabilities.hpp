// The capability area: named capabilities, their implementation entries, health, resolution
// strategies, the registry, contracts, event records, errors and the provider sync.
//
//   #include "korvel/capabilities/capabilities.hpp"
//   korvel::capabilities::CapabilityRegistry registry;
//   auto chosen = co_await registry.resolve("chat", context);
#pragma once

#include "korvel/capabilities/contract.hpp"
#include "korvel/capabilities/descriptor.hpp"
#include "korvel/capabilities/errors.hpp"
#include "korvel/capabilities/events.hpp"
#include "korvel/capabilities/health.hpp"
#include "korvel/capabilities/implementation.hpp"
#include "korvel/capabilities/registry.hpp"
#include "korvel/capabilities/result.hpp"
#include "korvel/capabilities/strategy.hpp"
#include "korvel/capabilities/sync.hpp"
