// What the config/honesty.hpp example leaves to the reader.
#pragma once

#include <iostream>

#include "korvel/host/value.hpp"

inline korvel::Value raw;
