// What the host/extra_options.hpp example leaves to the reader.
#pragma once

#include "korvel/host/value.hpp"

extern const korvel::Value extra;
