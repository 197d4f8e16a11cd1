// What the memory/record.hpp example leaves to the reader.
#pragma once

#include "korvel/host/timestamp.hpp"

extern const korvel::host::Timestamp now;
