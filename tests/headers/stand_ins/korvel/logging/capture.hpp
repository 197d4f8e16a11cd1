// What the logging/capture.hpp example leaves to the reader: a test framework, and the logger it
// captures from.
#pragma once

#include <gtest/gtest.h>

#include "korvel/logging/base.hpp"
