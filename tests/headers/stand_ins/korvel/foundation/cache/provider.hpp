// What the foundation/cache/provider.hpp example leaves to the reader.
#pragma once

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

korvel::async::Task<korvel::Value> compute();
