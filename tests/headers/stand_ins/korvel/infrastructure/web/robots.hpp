// What the infrastructure/web/robots.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

korvel::async::Task<korvel::Value> download(std::string url);
