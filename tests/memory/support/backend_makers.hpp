// The backends the storage conformance suite runs over, each made fresh per test.
#pragma once

#include <memory>

#include "korvel/memory/backend/in_memory.hpp"

namespace korvel::memory::testing {

struct InMemoryMaker {
  static std::shared_ptr<backend::MemoryBackend> make() {
    return std::make_shared<backend::InMemoryBackend>();
  }
};

}  // namespace korvel::memory::testing
