// What the core/lifecycle.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/core/lifecycle.hpp"

korvel::async::Task<void> flush_async(korvel::core::LifecycleState old_state,
                                      korvel::core::LifecycleState new_state);

namespace example {
void log(const std::string& event, const std::string& state);
}
