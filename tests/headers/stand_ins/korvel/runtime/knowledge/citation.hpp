// What the runtime/knowledge/citation.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
