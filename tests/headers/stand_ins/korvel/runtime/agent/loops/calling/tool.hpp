// What the runtime/agent/loops/calling/tool.hpp example leaves to the reader.
#pragma once

#include "../../../../../agent_names.hpp"
