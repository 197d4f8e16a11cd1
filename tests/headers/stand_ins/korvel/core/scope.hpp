// What the core/scope.hpp example leaves to the reader.
#pragma once

#include <memory>

struct Database {};
