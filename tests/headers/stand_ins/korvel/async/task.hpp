// What the async/task.hpp example leaves to the reader.
#pragma once

#include "korvel/async/sleep.hpp"
