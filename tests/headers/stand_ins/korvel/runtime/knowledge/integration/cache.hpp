// What the runtime/knowledge/integration/cache.hpp example leaves to the reader.
#pragma once

#include "../../../../knowledge_names.hpp"
