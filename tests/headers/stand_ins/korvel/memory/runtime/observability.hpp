// What the memory/runtime/observability.hpp example leaves to the reader.
#pragma once

#include "runtime.hpp"
