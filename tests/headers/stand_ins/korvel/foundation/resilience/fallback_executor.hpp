// What the foundation/resilience/fallback_executor.hpp example leaves to the reader.
#pragma once

#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/foundation/resilience/circuit_breaker.hpp"
#include "korvel/host/value.hpp"

korvel::async::Task<korvel::Value> vector_search(std::string query);
korvel::async::Task<korvel::Value> keyword_search(std::string query);
inline std::shared_ptr<korvel::foundation::resilience::CircuitBreaker> breaker;
inline std::string query;
