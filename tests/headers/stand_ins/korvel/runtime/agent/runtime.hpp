// What the runtime/agent/runtime.hpp example leaves to the reader.
#pragma once

#include "../../../agent_names.hpp"
