// What the runtime/knowledge/selection.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
