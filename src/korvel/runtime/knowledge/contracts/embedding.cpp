#include "korvel/runtime/knowledge/contracts/embedding.hpp"

#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::knowledge::contracts {

void EmbeddingRegistry::register_(std::shared_ptr<EmbeddingContract> provider) {
  if (!provider) throw TypeError("provider must not be null");
  std::string name = provider->name();
  providers_.insert_or_assign(std::move(name), std::move(provider));
}

std::shared_ptr<EmbeddingContract> EmbeddingRegistry::get(const std::string& name) const {
  if (const auto* provider = providers_.get(name)) return *provider;
  throw KeyError("Embedding provider not found: " + name);
}

std::shared_ptr<EmbeddingContract> EmbeddingRegistry::default_() const {
  return providers_.empty() ? nullptr : providers_.begin()->second;
}

}  // namespace korvel::runtime::knowledge::contracts
