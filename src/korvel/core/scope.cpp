#include "korvel/core/scope.hpp"

#include <fmt/format.h>

namespace korvel::core {

void Scope::cache(const std::string& service_type, std::any instance) {
  cache_.insert_or_assign(service_type, std::move(instance));
}

std::any Scope::resolve(const std::string& service_type, bool required) const {
  if (auto it = cache_.find(service_type); it != cache_.end()) return it->second;
  if (parent_) return parent_->resolve(service_type, required);
  if (required) throw ServiceNotFoundError(service_type);
  return {};
}

std::shared_ptr<Scope> Scope::create_child_scope(std::string name) {
  return create(std::move(name), shared_from_this());
}

bool Scope::contains(const std::string& service_type) const {
  if (cache_.contains(service_type)) return true;
  return parent_ && parent_->contains(service_type);
}

std::string Scope::mismatch_message(const std::string& service_type) {
  return fmt::format("The instance cached for {} is not of the requested type",
                     errors::quoted(service_type));
}

}  // namespace korvel::core
