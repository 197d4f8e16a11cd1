// A storage registry with a new in-memory store under each of the four knowledge concerns, for
// the suites and benchmarks that run the knowledge runtime or its pipelines end to end.
#pragma once

#include <memory>

#include "korvel/runtime/knowledge/storage.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"

namespace korvel::runtime::knowledge::test {

inline std::shared_ptr<StorageRegistry> in_memory_storage() {
  auto storage = std::make_shared<StorageRegistry>();
  storage->register_("metadata", std::make_shared<InMemoryMetadataStore>());
  storage->register_("content", std::make_shared<InMemoryContentStore>());
  storage->register_("vector", std::make_shared<InMemoryVectorStore>());
  storage->register_("binary", std::make_shared<InMemoryBinaryStore>());
  return storage;
}

}  // namespace korvel::runtime::knowledge::test
