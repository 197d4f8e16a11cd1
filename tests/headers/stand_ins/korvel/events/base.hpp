// What the events/base.hpp example leaves to the reader.
#pragma once

#include "korvel/async/task.hpp"
#include "korvel/events/base.hpp"

korvel::async::Task<void> on_lifecycle(korvel::events::Event& event);
