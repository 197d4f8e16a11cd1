// What the tools/validators.hpp example leaves to the reader.
#pragma once

#include "../../tool_names.hpp"
