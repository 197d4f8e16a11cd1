// What the memory/runtime/writer.hpp example leaves to the reader; the example uses the
// deprecated class on purpose.
#pragma once

#pragma clang diagnostic ignored "-Wdeprecated-declarations"

#include "../../../memory_names.hpp"
