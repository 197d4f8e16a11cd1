// What the runtime/agent/observability.hpp example leaves to the reader.
#pragma once

#include "../../../agent_names.hpp"
