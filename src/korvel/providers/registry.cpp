#include "korvel/providers/registry.hpp"

#include "korvel/errors/provider.hpp"

namespace korvel::providers {

const ProviderClass& ProviderRegistry::get(const std::string& name) const {
  if (const ProviderClass* entry = items_.get(name)) return *entry;
  throw errors::ProviderNotFoundError(name);
}

}  // namespace korvel::providers
