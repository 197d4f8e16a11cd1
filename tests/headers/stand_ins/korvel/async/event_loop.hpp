// What the async/event_loop.hpp example leaves to the reader.
#pragma once

#include <cstdio>

#include "korvel/async/event_loop.hpp"

struct ConnectionPool {};
void drain(int fd);
#define EXAMPLE_LOCALS int fd = 0;
