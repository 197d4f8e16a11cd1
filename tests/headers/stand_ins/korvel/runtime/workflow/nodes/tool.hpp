// What the runtime/workflow/nodes/tool.hpp example leaves to the reader.
#pragma once

#include "../../../../workflow_nodes_names.hpp"
