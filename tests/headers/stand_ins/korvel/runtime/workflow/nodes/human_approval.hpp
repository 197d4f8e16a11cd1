// What the runtime/workflow/nodes/human_approval.hpp example leaves to the reader.
#pragma once

#include "../../../../workflow_nodes_names.hpp"
