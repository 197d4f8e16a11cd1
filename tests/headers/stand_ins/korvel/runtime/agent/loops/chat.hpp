// What the runtime/agent/loops/chat.hpp example leaves to the reader.
#pragma once

#include "../../../../agent_names.hpp"
