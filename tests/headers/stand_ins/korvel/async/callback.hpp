// What the async/callback.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/event_loop.hpp"

extern korvel::async::EventLoop& loop;
extern std::string buffer;
void consume(const std::string& buffer);
