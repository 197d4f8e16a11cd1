// What the async/run_coroutine_threadsafe.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/task.hpp"

extern korvel::async::EventLoop& loop;
extern const std::string question;
korvel::async::Task<std::string> ask(std::string question);
