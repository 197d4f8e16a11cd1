#include "korvel/core/container/constructors.hpp"

#include <map>
#include <mutex>
#include <typeindex>
#include <utility>

namespace korvel::core {
namespace {

using Key = std::pair<std::type_index, std::type_index>;

struct Table {
  std::mutex mutex;
  std::map<Key, ServiceConstructor> constructors;
};

Table& table() {
  static Table instance;
  return instance;
}

}  // namespace

void register_constructor(host::TypeRef service_type, host::TypeRef implementation,
                          ServiceConstructor constructor) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.constructors.insert_or_assign(Key{service_type.index(), implementation.index()},
                                  std::move(constructor));
}

std::optional<ServiceConstructor> find_constructor(host::TypeRef service_type,
                                                   host::TypeRef implementation) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.constructors.find(Key{service_type.index(), implementation.index()});
  if (it == t.constructors.end()) return std::nullopt;
  return it->second;
}

}  // namespace korvel::core
