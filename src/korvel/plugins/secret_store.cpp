#include "korvel/plugins/secret_store.hpp"

#include <unistd.h>

namespace korvel::plugins {

void SecretStore::set(std::string name, std::string value) {
  secrets_.insert_or_assign(std::move(name), std::move(value));
}

std::optional<std::string> SecretStore::get(std::string_view name) const {
  if (const std::string* value = secrets_.get(std::string(name))) return *value;
  return std::nullopt;
}

std::vector<std::string> SecretStore::list_names() const { return secrets_.keys(); }

void SecretStore::load_from_env(std::string_view prefix) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::size_t equals = variable.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = variable.substr(0, equals);
    if (!name.starts_with(prefix)) continue;
    set(std::string(name), std::string(variable.substr(equals + 1)));
  }
}

bool SecretStore::remove(std::string_view name) { return secrets_.erase(std::string(name)); }

}  // namespace korvel::plugins
