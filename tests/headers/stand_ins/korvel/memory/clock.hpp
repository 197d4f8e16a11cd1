// What the memory/clock.hpp example leaves to the reader.
#pragma once

#include "../../memory_names.hpp"
