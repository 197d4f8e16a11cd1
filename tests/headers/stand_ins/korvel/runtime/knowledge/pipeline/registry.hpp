// What the runtime/knowledge/pipeline/registry.hpp example leaves to the reader.
#pragma once

#include "../../../../knowledge_names.hpp"
