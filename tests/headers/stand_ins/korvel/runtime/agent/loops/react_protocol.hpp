// What the runtime/agent/loops/react_protocol.hpp example leaves to the reader.
#pragma once

#include "../../../../agent_names.hpp"
