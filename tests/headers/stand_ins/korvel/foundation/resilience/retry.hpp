// What the foundation/resilience/retry.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

extern const std::string url;
korvel::async::Task<korvel::Value> fetch_page(std::string url);
