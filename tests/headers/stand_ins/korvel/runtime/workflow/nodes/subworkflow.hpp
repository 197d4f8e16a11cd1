// What the runtime/workflow/nodes/subworkflow.hpp example leaves to the reader.
#pragma once

#include "../../../../workflow_nodes_names.hpp"
