// What the memory/repositories.hpp example leaves to the reader.
#pragma once

#include "../../memory_names.hpp"
#include "../../retrieval_names.hpp"
