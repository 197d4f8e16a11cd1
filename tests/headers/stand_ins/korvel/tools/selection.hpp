// What the tools/selection.hpp example leaves to the reader.
#pragma once

#include "../../tool_names.hpp"
