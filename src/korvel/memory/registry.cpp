#include "korvel/memory/registry.hpp"

#include "korvel/errors/memory.hpp"

namespace korvel::memory {

const backend::BackendClass& MemoryRegistry::get(const std::string& name) const {
  if (const auto* item = items_.get(name)) return *item;
  throw errors::MemoryOperationError("Memory backend '" + name + "' not found", "MEMORY_NOT_FOUND",
                                     Value{{"name", name}});
}

}  // namespace korvel::memory
