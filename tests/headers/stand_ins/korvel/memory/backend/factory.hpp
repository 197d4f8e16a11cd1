// What the memory/backend/factory.hpp example leaves to the reader: a backend class of its own.
#pragma once

#include <memory>

#include "korvel/host/imports.hpp"
#include "korvel/memory/backend/in_memory.hpp"

class DiskBackend : public korvel::memory::backend::InMemoryBackend {};
std::shared_ptr<DiskBackend> make_disk(const korvel::Value& options);
