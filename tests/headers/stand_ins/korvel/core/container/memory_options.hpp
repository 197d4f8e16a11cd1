// What the core/container/memory_options.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/host/value.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/registry.hpp"

inline korvel::memory::MemoryRegistry registry;
inline korvel::host::Value options = {{"path", "/tmp/memory.db"}, {"pii", true}};
inline std::shared_ptr<korvel::memory::backend::MemoryBackend> backend =
    std::make_shared<korvel::memory::backend::InMemoryBackend>();
