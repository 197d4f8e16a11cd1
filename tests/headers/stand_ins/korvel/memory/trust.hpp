// What the memory/trust.hpp example leaves to the reader.
#pragma once

#include "../../memory_names.hpp"
