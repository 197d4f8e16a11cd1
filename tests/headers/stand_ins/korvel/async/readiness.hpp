// What the async/readiness.hpp example leaves to the reader.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "korvel/async/readiness.hpp"

inline int fd = 0;
inline char buffer[4096];
