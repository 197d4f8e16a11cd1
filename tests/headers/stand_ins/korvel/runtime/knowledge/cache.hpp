// What the runtime/knowledge/cache.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
