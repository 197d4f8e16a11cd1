// Fills a capability registry from the provider classes' declared capabilities.
//
// For every capability name a provider class declares that the capability registry does not hold
// yet, registers a capability owned by that provider with one healthy entry whose implementation
// is the provider class (a `providers::ProviderClass`). Names already present are left as they
// are, so a second sync adds nothing.
//
//   sync_from_provider_registry(capabilities, providers::default_registry());
#pragma once

#include "korvel/capabilities/registry.hpp"
#include "korvel/providers/registry.hpp"

namespace korvel::capabilities {

// Walks the providers in registration order. A failure while handling one provider (its lookup,
// building or registering a capability) is logged as a warning and ends only that provider's
// turn; what it registered before stays.
void sync_from_provider_registry(CapabilityRegistry& capability_registry,
                                 const providers::ProviderRegistry& provider_registry);

}  // namespace korvel::capabilities
