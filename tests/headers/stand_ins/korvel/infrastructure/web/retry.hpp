// What the infrastructure/web/retry.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/http/errors.hpp"

inline std::string url;
korvel::async::Task<korvel::Value> fetch_once(std::string url);
