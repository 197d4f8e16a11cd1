// What the foundation/lifecycle/component.hpp example leaves to the reader.
#pragma once

#include "korvel/async/task.hpp"

korvel::async::Task<void> open_index();
