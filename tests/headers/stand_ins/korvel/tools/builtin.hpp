// What the tools/builtin.hpp example leaves to the reader.
#pragma once

#include "../../tool_names.hpp"
