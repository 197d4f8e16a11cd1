#include "korvel/interfaces/ai/memory.hpp"

#include <boost/core/demangle.hpp>

#include <mutex>
#include <typeindex>

#include "korvel/host/hash_tables.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::interfaces::ai::internal {
namespace {
// Hashes a type by its identity, as `std::type_index` offers.
struct TypeIndexHash {
  std::size_t operator()(std::type_index type) const noexcept { return type.hash_code(); }
};
}  // namespace

void warn_deprecated_memory_backend(const std::type_info& derived) {
  static std::mutex mutex;
  static host::HashSet<std::type_index, TypeIndexHash> warned;
  {
    std::lock_guard lock(mutex);
    if (!warned.insert(std::type_index(derived)).second) return;
  }
  logging::get_named_logger("korvel.interfaces.ai.memory")
      ->warning(boost::core::demangle(derived.name()) +
                    " subclasses the DEPRECATED korvel.interfaces.ai.memory.MemoryBackend, a "
                    "name-twin of the live storage ABC with a different contract. Implement "
                    "korvel.memory.backend.MemoryBackend instead.",
                {{"category", "DeprecationWarning"}});
}

}  // namespace korvel::interfaces::ai::internal
