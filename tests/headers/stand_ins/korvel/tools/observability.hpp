// What the tools/observability.hpp example leaves to the reader.
#pragma once

#include "../../tool_names.hpp"
