// What the runtime/agent/loops/swarm.hpp example leaves to the reader.
#pragma once

#include "../../../../agent_names.hpp"
