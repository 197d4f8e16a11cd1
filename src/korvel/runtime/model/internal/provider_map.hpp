// Parts filed by provider name (cost calculators, token counters).
#pragma once

#include <memory>
#include <string>

#include "korvel/host/text_hash.hpp"

namespace korvel::runtime::model::internal {

// Parts of type `T` (anything with `provider_name()`) by exact provider name. A non-empty map
// handed in is shared with its owner, so parts the owner files later are seen; an absent or empty
// one is replaced by a map of our own.
template <class T>
class ProviderMap {
 public:
  using Map = host::TextHashMap<std::shared_ptr<T>>;

  explicit ProviderMap(std::shared_ptr<Map> map)
      : map_(map && !map->empty() ? std::move(map) : std::make_shared<Map>()) {}

  // Files `part` under its provider name, replacing one of that name.
  void file(std::shared_ptr<T> part) {
    std::string name(part->provider_name());
    (*map_)[std::move(name)] = std::move(part);
  }

  // The part filed under `provider`, or nullptr.
  const T* find(const std::string& provider) const {
    auto it = map_->find(provider);
    return it == map_->end() ? nullptr : it->second.get();
  }

 private:
  std::shared_ptr<Map> map_;
};

}  // namespace korvel::runtime::model::internal
