// What the memory/legacy_entry_repository.hpp example leaves to the reader.
#pragma once

#include "../../memory_names.hpp"
