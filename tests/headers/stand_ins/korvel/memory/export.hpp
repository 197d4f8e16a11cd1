// What the memory/export.hpp example leaves to the reader.
#pragma once

#include "../../memory_names.hpp"
