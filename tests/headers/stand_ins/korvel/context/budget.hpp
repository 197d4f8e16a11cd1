// What the context/budget.hpp example leaves to the reader (its name is also a korvel namespace).
#pragma once

#include "korvel/context/ai.hpp"

namespace example {
inline korvel::context::AIContext context;
}
