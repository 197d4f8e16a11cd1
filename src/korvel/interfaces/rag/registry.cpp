#include "korvel/interfaces/rag/registry.hpp"

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"

namespace korvel::interfaces::rag {

namespace {
[[noreturn]] void not_found(const std::string& provider_id) {
  throw KeyError("Provider not found: " + provider_id);
}
}  // namespace

void RetrievalRegistry::register_(std::shared_ptr<RetrievalProvider> provider) {
  host::not_null(provider.get(), "provider");
  std::string id = provider->provider_id();
  providers_.insert_or_assign(std::move(id), std::move(provider));
}

void RetrievalRegistry::unregister(const std::string& provider_id) {
  if (!providers_.erase(provider_id)) not_found(provider_id);
}

std::shared_ptr<RetrievalProvider> RetrievalRegistry::resolve(
    const std::string& provider_id) const {
  const auto* provider = providers_.get(provider_id);
  if (provider == nullptr) not_found(provider_id);
  return *provider;
}

std::vector<std::shared_ptr<RetrievalProvider>> RetrievalRegistry::all() const {
  std::vector<std::shared_ptr<RetrievalProvider>> providers;
  providers.reserve(providers_.size());
  for (const auto& [id, provider] : providers_) providers.push_back(provider);
  return providers;
}

}  // namespace korvel::interfaces::rag
