// What the core/container/discovery.hpp example leaves to the reader.
#pragma once

#include "korvel/core/container/container.hpp"

inline korvel::core::Container container;
