// What the memory/strategy.hpp example leaves to the reader.
#pragma once

#include "../../retrieval_names.hpp"
