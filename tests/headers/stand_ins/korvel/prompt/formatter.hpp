// What the prompt/formatter.hpp example leaves to the reader.
#pragma once

#include <vector>

#include "korvel/context/base.hpp"
#include "korvel/core/types.hpp"

inline std::vector<korvel::core::Message> messages;

namespace example {
extern korvel::context::AIContext context;
}  // namespace example
