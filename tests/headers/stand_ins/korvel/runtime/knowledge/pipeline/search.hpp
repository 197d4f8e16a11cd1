// What the runtime/knowledge/pipeline/search.hpp example leaves to the reader.
#pragma once

#include "../../../../knowledge_names.hpp"
