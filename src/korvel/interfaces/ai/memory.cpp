#include "korvel/interfaces/ai/memory.hpp"

#include <boost/core/demangle.hpp>

#include <mutex>
#include <typeindex>
#include <unordered_set>

#include "korvel/logging/named_logger.hpp"

namespace korvel::interfaces::ai::internal {

void warn_deprecated_memory_backend(const std::type_info& derived) {
  static std::mutex mutex;
  static std::unordered_set<std::type_index> warned;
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
