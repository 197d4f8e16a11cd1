// What the memory/tenant.hpp example leaves to the reader.
#pragma once

#include "../../memory_names.hpp"
