// What the memory/registry.hpp example leaves to the reader: a backend factory of its own.
#pragma once

#include <memory>

#include "korvel/memory/backend/contract.hpp"

std::shared_ptr<korvel::memory::backend::MemoryBackend> make_disk(const korvel::Value& options);
