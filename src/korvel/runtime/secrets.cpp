#include "korvel/runtime/secrets.hpp"

namespace korvel::runtime {

async::Task<std::optional<std::string>> SecretRef::resolve(SecretStore& store) const {
  co_return co_await store.get(source, name);
}

}  // namespace korvel::runtime
