// What the tools/registry.hpp example leaves to the reader.
#pragma once

#include "../../tool_names.hpp"
