#include "korvel/core/container/provider.hpp"

namespace korvel::core {

Value ConfigProvider::section(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const Value* node = &config_;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t dot = path.find('.', start);
    std::string key(
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return *node;
}

void ConfigProvider::override_with(std::shared_ptr<ProviderBase> other) {
  throw host::TypeError("config cannot be overridden by " + other->path() +
                        ": load a configuration map into it instead");
}

void ConfigSelector::override_with(std::shared_ptr<ProviderBase> other) {
  throw host::TypeError(path() + " reads the configuration and cannot be overridden by " +
                        other->path() + ": load a configuration map into config instead");
}

}  // namespace korvel::core
