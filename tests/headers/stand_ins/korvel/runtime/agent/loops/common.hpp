// What the runtime/agent/loops/common.hpp example leaves to the reader.
#pragma once

#include "../../../../agent_names.hpp"
