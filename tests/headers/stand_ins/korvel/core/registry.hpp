// What the core/registry.hpp example leaves to the reader.
#pragma once

#include <memory>

struct Tool {};
extern std::shared_ptr<Tool> search_tool;
