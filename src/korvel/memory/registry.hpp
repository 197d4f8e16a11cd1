// The registry of memory backend classes by name.
//
// Plugins register backend classes here; the backend factory looks specs up in it after the
// builtin names. Looking up a name that is not registered raises MemoryOperationError
// "MEMORY_NOT_FOUND".
//
//   MemoryRegistry registry;
//   registry.register_("disk", {.name = "acme.DiskBackend", .factory = make_disk});
//   auto store = backend::create_backend("disk", "/data", Value(), &registry);
#pragma once

#include <string>

#include "korvel/core/registry.hpp"
#include "korvel/memory/backend/factory.hpp"

namespace korvel::memory {

class MemoryRegistry : public core::Registry<backend::BackendClass> {
 public:
  // The class under `name`; MemoryOperationError "Memory backend '<name>' not found", code
  // "MEMORY_NOT_FOUND", details {"name": name} when absent.
  const backend::BackendClass& get(const std::string& name) const override;
};

}  // namespace korvel::memory
