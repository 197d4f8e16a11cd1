// What the runtime/strategy.hpp example leaves to the reader.
#pragma once

#include "../../runtime_names.hpp"
