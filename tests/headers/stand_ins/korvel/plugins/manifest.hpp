// What the plugins/manifest.hpp example leaves to the reader.
#pragma once

#include "korvel/host/value.hpp"

inline korvel::Value document;
