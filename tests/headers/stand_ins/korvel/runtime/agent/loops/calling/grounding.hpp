// What the runtime/agent/loops/calling/grounding.hpp example leaves to the reader.
#pragma once

#include "../../../../../agent_names.hpp"
