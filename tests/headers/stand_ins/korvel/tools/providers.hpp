// What the tools/providers.hpp example leaves to the reader.
#pragma once

#include "../../tool_names.hpp"
